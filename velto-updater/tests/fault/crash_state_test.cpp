// What a power cut or a panic leaves at each instant of one real update.
//
// One successful update is recorded: the helper's namespace operations and
// syncs by the fault library's trace, the extraction's by the stand-in ditto
// (VELTO_DITTO_TRACE), which runs between the helper's start of it and its
// wait for it. From the record every crash state is built: the namespace
// after the first k operations (namespace changes reach the disk in order),
// each file's data present only if a sync that covers it (fsync of the file,
// syncfs of the file system) came after its write and before k, and empty
// otherwise; data already there at the start is on the disk. That is what
// ext4 with delayed allocation, and APFS without F_FULLFSYNC, allow. Each
// state must hold a complete bundle, old or new, at the install root, or
// nothing there and a complete one at the backup path, which the next run's
// settling moves back. After the last operation (the helper has exited) the
// result file must be whole too.
//
// Three records: where the file system offers the exchange; where it does
// not, so that the swap is two renames; and where the kernel has no syncfs,
// so that the staged bundle is synced by the walk. Each record, with its
// syncs left out, must show crash points that lose the application: so the
// test holds only through the syncs.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fault/fault_process.hpp"
#include "support/bundles.hpp"
#include "support/files.hpp"
#include "support/plan_writer.hpp"
#include "support/process.hpp"
#include "support/result_document.hpp"
#include "support/temp_dir.hpp"
#include "support/working_names.hpp"

namespace velto::test::fault {
namespace {

using Tree = std::map<std::string, std::string>;

// A bundle as make_bundle makes it, with resources in two folders beside it
// and a file that this version alone has, so that a mix of the two versions
// matches neither.
void make_crash_bundle(const std::string& path, const std::string& version,
                       const std::string& only_here) {
  make_bundle(path, version);
  for (const char* folder : {"Contents/Resources/en.lproj", "Contents/Resources/images"}) {
    make_dirs(path + "/" + folder);
    for (int i = 0; i < 4; ++i) {
      write_file(path + "/" + folder + "/r" + std::to_string(i),
                 "resource " + std::to_string(i) + " of " + version + "\n");
    }
  }
  write_file(path + "/Contents/Resources/" + only_here, "only in " + version + "\n");
}

// One recorded operation on the disk.
struct Operation {
  enum Kind { Mkdir, Create, Symlink, Write, Rename, Exchange, Remove, SyncFile, SyncAll };
  Kind kind;
  std::string path;
  std::string to;  // Rename, Exchange
};

// What stands at a path in a crash state.
struct Node {
  std::string whole;  // as tree_listing shows it with its data
  std::string empty;  // as it shows without it (a file's data lost)
  bool durable = true;
};

bool under(const std::string& path, const std::string& base) {
  return path == base || (path.size() > base.size() && path.compare(0, base.size(), base) == 0 &&
                          path[base.size()] == '/');
}

// The disk as the crash states see it: every entry below the case directory,
// by absolute path.
class Disk {
 public:
  // What stands below `base` now, all of it on the disk.
  explicit Disk(const std::string& base) {
    for (const auto& [relative, listing] : tree_listing(base)) {
      nodes_[relative.empty() ? base : base + "/" + relative] = Node{listing, listing, true};
    }
  }

  // `whole` says what a file made by the record holds once it is written.
  void apply(const Operation& op, bool with_syncs,
             const std::function<std::string(const std::string&)>& whole) {
    switch (op.kind) {
      case Operation::Mkdir:
        nodes_[op.path] = Node{"d", "d", true};
        break;
      case Operation::Symlink:
        nodes_[op.path] = Node{whole(op.path), whole(op.path), true};
        break;
      case Operation::Create: {
        // Made with its data by the tool, which syncs nothing.
        const std::string full = whole(op.path);
        nodes_[op.path] = Node{full, full.substr(0, full.find(' ', 2) + 1), false};
        break;
      }
      case Operation::Write: {
        auto at = nodes_.find(op.path);
        if (at == nodes_.end()) break;
        at->second.whole = whole(op.path);
        at->second.durable = false;
        break;
      }
      case Operation::Rename:
        remove(op.to);
        move(op.path, op.to);
        break;
      case Operation::Exchange:
        move(op.path, op.path + "\x01");
        move(op.to, op.path);
        move(op.path + "\x01", op.to);
        break;
      case Operation::Remove:
        remove(op.path);
        break;
      case Operation::SyncFile:
        if (with_syncs && nodes_.count(op.path)) nodes_[op.path].durable = true;
        break;
      case Operation::SyncAll:
        if (with_syncs) {
          for (auto& [path, node] : nodes_) node.durable = true;
        }
        break;
    }
  }

  bool has(const std::string& path) const { return nodes_.count(path) != 0; }

  // What stands at and below `path` after a crash, as tree_listing shows it.
  Tree tree(const std::string& path) const {
    Tree out;
    for (const auto& [at, node] : nodes_) {
      if (!under(at, path)) continue;
      out[at == path ? "" : at.substr(path.size() + 1)] = node.durable ? node.whole : node.empty;
    }
    return out;
  }

 private:
  void remove(const std::string& path) {
    for (auto it = nodes_.begin(); it != nodes_.end();) {
      it = under(it->first, path) ? nodes_.erase(it) : std::next(it);
    }
  }
  void move(const std::string& from, const std::string& to) {
    std::map<std::string, Node> moved;
    for (auto it = nodes_.begin(); it != nodes_.end();) {
      if (under(it->first, from)) {
        moved[to + it->first.substr(from.size())] = std::move(it->second);
        it = nodes_.erase(it);
      } else {
        ++it;
      }
    }
    for (auto& [path, node] : moved) nodes_[path] = std::move(node);
  }

  std::map<std::string, Node> nodes_;
};

struct Record {
  std::vector<Operation> operations;
  std::string problem;
};

// The helper's trace and the stand-in's, merged: the extraction's operations
// where the helper started ditto. Only what happens below `base`, and only
// calls that succeeded (a failed one changed nothing).
Record merge(const std::vector<TraceCall>& calls, const std::string& ditto_trace,
             const std::string& base) {
  Record record;
  std::vector<Operation> extraction;
  {
    std::ifstream in(ditto_trace);
    std::string line;
    while (std::getline(in, line)) {
      const std::size_t tab = line.find('\t');
      const std::string what = line.substr(0, tab), path = line.substr(tab + 1);
      extraction.push_back(Operation{what == "mkdir"     ? Operation::Mkdir
                                     : what == "symlink" ? Operation::Symlink
                                                         : Operation::Create,
                                     path,
                                     {}});
    }
  }
  bool extraction_placed = false;
  std::map<std::string, bool> present;  // files the helper made, by path
  for (const auto& call : calls) {
    if (call.outcome.rfind("ok", 0) != 0) continue;
    const std::string path = traced_path(call.arguments);
    if (call.family == "spawn" && call.arguments.find("ditto") != std::string::npos) {
      record.operations.insert(record.operations.end(), extraction.begin(), extraction.end());
      extraction_placed = true;
      continue;
    }
    if (call.family == "sync") {
      if (call.function == "syncfs") {
        record.operations.push_back({Operation::SyncAll, path, {}});
      } else if (under(path, base)) {
        record.operations.push_back({Operation::SyncFile, path, {}});
      }
      continue;
    }
    if (call.family == "rename") {
      const std::size_t arrow = path.find(" -> ");
      const std::string from = path.substr(0, arrow), to = path.substr(arrow + 4);
      if (!under(from, base)) continue;
      const bool exchange = path.size() != call.arguments.size();
      record.operations.push_back({exchange ? Operation::Exchange : Operation::Rename, from, to});
      continue;
    }
    if (!under(path, base)) continue;
    if (call.family == "mkdir") {
      record.operations.push_back({Operation::Mkdir, path, {}});
    } else if (call.family == "unlink") {
      record.operations.push_back({Operation::Remove, path, {}});
    } else if (call.family == "open") {
      // An open that found nothing there made a regular file (O_CREAT):
      // the result file. Which opens did is told by the later writes.
      present.emplace(path, false);
    } else if (call.family == "write") {
      auto made = present.find(path);
      if (made != present.end() && !made->second) {
        record.operations.push_back({Operation::Create, path, {}});
        made->second = true;
      }
      record.operations.push_back({Operation::Write, path, {}});
    }
  }
  if (!extraction_placed) record.problem = "the record holds no start of ditto";
  if (extraction.empty()) record.problem = "the stand-in ditto recorded nothing";
  return record;
}

struct Path {
  std::string name;
  std::map<std::string, std::string> env;
};

class CrashStateTest : public ::testing::TestWithParam<Path> {
 protected:
  void SetUp() override {
    if (VELTO_FAULT_HELPER_SANITIZED) {
      GTEST_SKIP() << "a sanitizer build's helper cannot take a preloaded library";
    }
    char real[PATH_MAX];
    base_ = ::realpath(dir_.path().c_str(), real) ? real : dir_.path();
    apps_ = base_ + "/Applications";
    root_ = apps_ + "/Velto.app";
    backup_ = beside(apps_, backup_name());
    result_ = base_ + "/results/result.json";
    make_crash_bundle(base_ + "/models/old/Velto.app", "1.4.0", "gone-in-1.5.0.txt");
    old_bundle_ = tree_listing(base_ + "/models/old/Velto.app");
    const std::string source = base_ + "/models/new";
    make_crash_bundle(source + "/Velto.app", "1.5.0", "whats-new.txt");
    new_bundle_ = tree_listing(source + "/Velto.app");
    package_ = base_ + "/Velto-1.5.0.zip";
    const ProcessResult zip =
        run_process({"zip", "-q", "-y", "-r", package_, "Velto.app"}, {.cwd = source});
    ASSERT_EQ(zip.exit_code, 0) << zip.err;
  }

  // Runs one update in `case_dir` under the fault library with `env`, and
  // returns its record.
  Record record_update(const std::map<std::string, std::string>& path_env) {
    const std::string case_dir = base_ + "/case";
    make_crash_bundle(root_, "1.4.0", "gone-in-1.5.0.txt");
    // Left by an earlier run that failed: cleared first.
    make_dirs(beside(apps_, kUnpackName) + "/Velto.app");
    write_file(beside(apps_, staged_name()), "a stale staged bundle\n");
    PlanJson plan(package_, sha256_of_file(package_), root_, result_);
    plan.set_raw("parentPid", "2147483646").set_raw("relaunch", "true");
    make_dirs(case_dir);
    write_file(case_dir + "/plan.json", plan.text());
    initial_ = std::make_unique<Disk>(apps_);
    std::map<std::string, std::string> env = path_env;
    env["LD_PRELOAD"] = library_path();
    env["VELTO_FAULT_COUNT_FILE"] = case_dir + "/trace";
    env["VELTO_DITTO_TRACE"] = case_dir + "/ditto-trace";
    const char* path = std::getenv("PATH");
    env["PATH"] = tools_dir() + ":" + (path ? path : "/usr/bin:/bin");
    const Outcome run = run_settled({helper_binary(), "--plan", case_dir + "/plan.json"}, env,
                                    case_dir, case_dir + "/helper");
    Record record;
    if (run.exit_code != 0 || !run.err.empty() || tree_listing(root_) != new_bundle_) {
      record.problem = "the update did not succeed: exit " + std::to_string(run.exit_code) +
                       ", standard error \"" + run.err + "\"";
      return record;
    }
    return merge(read_trace(case_dir + "/trace"), case_dir + "/ditto-trace", base_);
  }

  // What a file or link made during the update holds once written: the new
  // bundle's entry for what the extraction made, the disk's for the rest.
  std::string whole(const std::string& path) const {
    const std::string extracted = beside(apps_, kUnpackName) + "/Velto.app";
    if (under(path, extracted)) {
      const auto at = new_bundle_.find(
          path.size() == extracted.size() ? "" : path.substr(extracted.size() + 1));
      if (at != new_bundle_.end()) return at->second;
    }
    const Tree now = tree_listing(path);
    return now.count("") ? now.at("") : "?";
  }

  // The crash points of `record` that leave no complete bundle at the install
  // root, nor one at the backup path with nothing at the root, each shown.
  std::vector<std::string> lost_points(const Record& record, bool with_syncs) const {
    std::vector<std::string> lost;
    Disk disk = *initial_;
    const auto whole_fn = [this](const std::string& path) { return whole(path); };
    for (std::size_t k = 0; k <= record.operations.size(); ++k) {
      if (k > 0) disk.apply(record.operations[k - 1], with_syncs, whole_fn);
      const Tree root = disk.tree(root_);
      const Tree backup = disk.tree(backup_);
      const bool complete = root == old_bundle_ || root == new_bundle_;
      const bool settled = root.empty() && (backup == old_bundle_ || backup == new_bundle_);
      if (!complete && !settled) {
        std::size_t missing = 0;
        for (const auto& [relative, listing] : new_bundle_) {
          if (!root.count(relative) || root.at(relative) != listing) ++missing;
        }
        lost.push_back("after " + std::to_string(k) + " operations: at the install root " +
                       std::to_string(root.size()) + " entries, " + std::to_string(missing) +
                       " of the new bundle's missing or empty; at the backup path " +
                       std::to_string(backup.size()) + " entries");
      }
    }
    return lost;
  }

  TempDir dir_;
  std::string base_, apps_, root_, backup_, result_, package_;
  Tree old_bundle_, new_bundle_;
  std::unique_ptr<Disk> initial_;
};

TEST_P(CrashStateTest, EveryCrashPointLeavesACompleteBundleAndTheResultIsWholeAtTheExit) {
  const Record record = record_update(GetParam().env);
  ASSERT_TRUE(record.problem.empty()) << record.problem;
  const std::vector<std::string> lost = lost_points(record, /*with_syncs=*/true);
  std::string shown;
  for (std::size_t i = 0; i < lost.size() && i < 10; ++i) shown += "  " + lost[i] + "\n";
  EXPECT_TRUE(lost.empty()) << lost.size() << " of " << record.operations.size() + 1
                            << " crash points lose the application:\n"
                            << shown;
  // The result file after the exit, before any write-back: whole.
  {
    Disk replay = *initial_;
    for (const auto& op : record.operations) {
      replay.apply(op, true, [this](const std::string& path) { return whole(path); });
    }
    const Tree result = replay.tree(result_);
    const std::string on_disk = tree_listing(result_).at("");
    EXPECT_EQ(on_disk.substr(on_disk.find(' ', 2) + 1), default_result_document(std::nullopt));
    EXPECT_EQ(result.count("") ? result.at("") : "(nothing)", on_disk);
  }
  // The same record without its syncs: the lost window the syncs close.
  const std::vector<std::string> lost_without = lost_points(record, /*with_syncs=*/false);
  EXPECT_FALSE(lost_without.empty()) << "without the syncs no crash point is lost: the record "
                                        "cannot tell the syncs' work";
  std::printf("%s: %zu crash points, %zu lost; %zu lost without the syncs\n",
              GetParam().name.c_str(), record.operations.size() + 1, lost.size(),
              lost_without.size());
}

INSTANTIATE_TEST_SUITE_P(
    SwapPaths, CrashStateTest,
    ::testing::Values(Path{"exchange", {}}, Path{"renames", {{"VELTO_FAULT_NO_EXCHANGE", "1"}}},
                      Path{"walk", {{"VELTO_FAULT_NO_SYNCFS", "1"}}},
                      Path{"walk_renames",
                           {{"VELTO_FAULT_NO_SYNCFS", "1"}, {"VELTO_FAULT_NO_EXCHANGE", "1"}}}),
    [](const ::testing::TestParamInfo<Path>& info) { return info.param.name; });

}  // namespace
}  // namespace velto::test::fault
