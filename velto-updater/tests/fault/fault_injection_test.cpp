// Every single fault during an update, struck at the built helper.
//
// A counting run of a complete update (stale working paths to clear, a zip to
// extract, a swap, a relaunch, a result file in directories still to create)
// records every call of every family. Then, for each family and each k, the
// update is repeated from the same starting state with the k-th call failing
// (with each error number chosen for the family) and once with the helper
// killed at that call. This is done from three starting states: a fresh one;
// the same on a file system that offers no exchange of two entries, where
// the swap is two renames; and the one a run killed between those two
// renames leaves behind, so that the next run's recovery of the backup, the
// first thing its install stage does, is itself struck at every call.
// After each such run:
//   - exit status, standard error and result file agree, and the message is
//     the one the failing step produces;
//   - the install root holds the old bundle or the new one, complete, as the
//     failing step implies, except that a helper killed between the two swap
//     renames leaves the old bundle complete at the backup path; where the
//     file system offers the exchange, a killed helper always leaves a
//     complete bundle at the install root;
//   - no link is followed out of the working paths;
//   - a second run of the same plan without faults completes the update.
// The open of the install folder for its lock and the flock are struck too:
// neither may stop the update. So are the syncs: one that fails before the
// swap stops it with the old bundle in place, one after the swap keeps the
// old bundle at the backup path, one of the result file fails the run with
// the document written, and one not offered changes nothing.
// A further pass sends SIGTERM at every call in turn, and the install root
// must then hold a complete bundle; any signal that ends the helper by
// default, sent during the swap, must wait until the new bundle stands. And
// memory running out just after the new bundle stands must not turn the
// update into a failure.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>

#include "fault/fault_process.hpp"
#include "support/bundles.hpp"
#include "support/files.hpp"
#include "support/messages.hpp"
#include "support/plan_writer.hpp"
#include "support/process.hpp"
#include "support/result_document.hpp"
#include "support/temp_dir.hpp"
#include "support/working_names.hpp"

namespace velto::test::fault {
namespace {

// ---- families and the errors struck in each -------------------------------

struct Family {
  std::string name;
  std::vector<int> errors;
};

const std::vector<Family>& families() {
  static const std::vector<Family> all = {
      {"rename", {EXDEV, EACCES}},
      {"mkdir", {EACCES, EIO, ENOSPC}},
      {"unlink", {EIO, EACCES}},
      {"open", {EACCES, EIO, ENOSPC}},
      // EINTR: the plan and the result file are read and written on after
      // an interrupted call; the package is not.
      {"read", {EIO, EINTR}},
      {"write", {EIO, ENOSPC, EINTR}},
      {"stat", {EACCES, EIO}},
      {"dir", {ENOMEM, EIO}},
      {"spawn", {ENOMEM, EAGAIN}},
      // EINTR must be repeated by the helper as if nothing had happened.
      {"waitpid", {EINTR, ECHILD}},
      {"kill", {EPERM, ESRCH}},
      // The folder's lock: refused (the update goes on without it), held
      // elsewhere once (tried again a poll interval later), interrupted.
      {"flock", {ENOLCK, EOPNOTSUPP, EWOULDBLOCK, EINTR}},
      // The syncs: failed (the disk, a full one), not offered (skipped), and
      // no syncfs in the kernel (the tree is walked instead).
      {"sync", {EIO, ENOSPC, EINVAL, ENOSYS}},
  };
  return all;
}

void PrintTo(const Family& family, std::ostream* os) { *os << family.name; }

// ---- bundle trees ------------------------------------------------------------

// What stands at and below a path, as tree_listing shows it; empty when
// nothing is there.
using Tree = std::map<std::string, std::string>;

// A make_bundle bundle of `version` at `path`, with a folder of resources two
// levels deep and a link that leads through another link, as real bundles
// have, so that the removal of an old bundle walks them. `only_here` names a
// file that this version alone has: a tree that mixes the old bundle and the
// new one then differs from both by shape, not only by content.
void make_case_bundle(const std::string& path, const std::string& version,
                      const std::string& only_here) {
  make_bundle(path, version);
  make_dirs(path + "/Contents/Resources/en.lproj");
  write_file(path + "/Contents/Resources/en.lproj/Localizable.strings",
             "\"title\" = \"Velto " + version + "\";\n");
  make_symlink("Versions/Current/VeltoCore",
               path + "/Contents/Frameworks/VeltoCore.framework/VeltoCore");
  write_file(path + "/Contents/Resources/" + only_here, "only in " + version + "\n");
}

std::string show(const Tree& tree) {
  if (tree.empty()) return "(nothing)";
  std::string out;
  for (const auto& [relative, what] : tree) {
    out += "  [" + relative + "] " + (what.size() > 40 ? what.substr(0, 40) + "..." : what) + "\n";
  }
  return out;
}

// ---- one case's directory ----------------------------------------------------

struct CasePaths {
  std::string dir;
  std::string apps;        // P, the install root's parent
  std::string lock;        // L, the folder's lock file
  std::string root;        // the installed bundle
  std::string unpack;      // U
  std::string staged;      // S
  std::string backup;      // B
  std::string executable;  // X
  std::string results;     // the result file's directories, not there at the start
  std::string result;
  std::string plan;
  std::string tool_log;
  std::string sentinel;  // what the stale links point at; must survive every run
};

CasePaths case_paths(const std::string& dir) {
  CasePaths p;
  p.dir = dir;
  p.apps = dir + "/Applications";
  p.root = p.apps + "/Velto.app";
  p.lock = beside(p.apps, kLockName);
  p.unpack = beside(p.apps, kUnpackName);
  p.staged = beside(p.apps, staged_name());
  p.backup = beside(p.apps, backup_name());
  p.executable = p.unpack + "/Velto.app/Contents/MacOS/velto";
  p.results = dir + "/results";
  p.result = p.results + "/run/result.json";
  p.plan = dir + "/plan.json";
  p.tool_log = dir + "/tools.log";
  p.sentinel = dir + "/sentinel";
  return p;
}

// What the stale links point at: a folder that is part of no bundle.
void make_sentinel(const std::string& path) {
  make_dirs(path);
  write_file(path + "/keep.txt", "not part of any bundle\n");
}

// ---- where an update starts -------------------------------------------------

// Three starting states. `Fresh`: the 1.4.0 bundle installed, leftovers of
// an earlier failed run at U, S and B (a tree, a file, a link). `NoExchange`:
// the same, on a file system without the exchange (the library refuses it
// with EINVAL, as Linux does there), so that the swap takes the two renames.
// `Resuming`: what a run killed between those two renames leaves: nothing at
// the install root, the old bundle at B and the new one staged at S.
enum class Start { Fresh, NoExchange, Resuming };

const char* start_name(Start start) {
  switch (start) {
    case Start::Fresh:
      return "fresh";
    case Start::NoExchange:
      return "noexchange";
    case Start::Resuming:
      return "resuming";
  }
  return "?";
}

const Start kStarts[] = {Start::Fresh, Start::NoExchange, Start::Resuming};

void PrintTo(Start start, std::ostream* os) { *os << start_name(start); }

// ---- what each call belongs to ---------------------------------------------

// The steps of an update, in the order they run.
enum class Phase {
  ReadPlan,
  ProbeParent,
  CheckPackage,
  ReadPackage,
  LockFolder,
  ProbeInstalled,
  ProbeBackup,
  RestoreBackup,
  ClearBackup,
  ClearUnpack,
  ClearStaged,
  CreateUnpack,
  RunDitto,
  WaitDitto,
  CheckExecutable,
  StageBundle,
  ClearUnpackAfter,
  SyncStaged,
  OpenFolderForSync,
  SyncFolder,
  ClearNewBackup,
  IdentifyStaged,
  Exchange,
  CheckExchange,
  MoveToBackup,
  SwapIn,
  MoveBack,
  MoveOldAside,
  SyncSwap,
  RemoveBackup,
  RunOpen,
  WaitOpen,
  CreateResultDir,
  OpenResult,
  WriteResult,
  SyncResult,
  Unknown,
};

const char* phase_name(Phase phase) {
  switch (phase) {
    case Phase::ReadPlan:
      return "read plan";
    case Phase::ProbeParent:
      return "probe parent";
    case Phase::CheckPackage:
      return "check package";
    case Phase::ReadPackage:
      return "read package";
    case Phase::LockFolder:
      return "lock install folder";
    case Phase::ClearUnpack:
      return "clear unpack dir";
    case Phase::ClearStaged:
      return "clear staged bundle";
    case Phase::CreateUnpack:
      return "create unpack dir";
    case Phase::RunDitto:
      return "start ditto";
    case Phase::WaitDitto:
      return "wait for ditto";
    case Phase::CheckExecutable:
      return "check executable";
    case Phase::StageBundle:
      return "stage bundle";
    case Phase::ClearUnpackAfter:
      return "remove unpack dir";
    case Phase::SyncStaged:
      return "sync staged bundle";
    case Phase::OpenFolderForSync:
      return "open install folder for its syncs";
    case Phase::SyncFolder:
      return "sync install folder before the swap";
    case Phase::SyncSwap:
      return "sync install folder after the swap";
    case Phase::SyncResult:
      return "sync result file";
    case Phase::ProbeInstalled:
      return "probe install root";
    case Phase::ProbeBackup:
      return "probe backup";
    case Phase::RestoreBackup:
      return "move backup to install root";
    case Phase::ClearBackup:
      return "clear stale backup";
    case Phase::ClearNewBackup:
      return "clear a backup that appeared since";
    case Phase::IdentifyStaged:
      return "identify staged bundle";
    case Phase::CheckExchange:
      return "check failed exchange";
    case Phase::Exchange:
      return "exchange new and installed bundle";
    case Phase::MoveOldAside:
      return "move old bundle from staged to backup";
    case Phase::MoveToBackup:
      return "move installed to backup";
    case Phase::SwapIn:
      return "swap new bundle in";
    case Phase::MoveBack:
      return "move backup back";
    case Phase::RemoveBackup:
      return "remove backup";
    case Phase::RunOpen:
      return "start open";
    case Phase::WaitOpen:
      return "wait for open";
    case Phase::CreateResultDir:
      return "create result dir";
    case Phase::OpenResult:
      return "open result file";
    case Phase::WriteResult:
      return "write result file";
    case Phase::Unknown:
      return "UNKNOWN";
  }
  return "?";
}

bool under(const std::string& path, const std::string& base) {
  return path == base || (path.size() > base.size() && path.compare(0, base.size(), base) == 0 &&
                          path[base.size()] == '/');
}

// The path a traced call acts on, as the library showed it.
std::string call_path(const TraceCall& call) { return traced_path(call.arguments); }

/// The step each call of a run belongs to, in the order of `calls`.
std::vector<Phase> classify(const std::vector<TraceCall>& calls, const CasePaths& p,
                            const std::string& package) {
  std::vector<Phase> phases;
  bool ditto_started = false, open_started = false, swapped = false, moved_to_backup = false;
  bool root_absent = false, restored = false, unpack_made = false, staged = false;
  bool exchanged = false, exchange_tried = false;
  for (const auto& call : calls) {
    const std::string path = call_path(call);
    Phase phase = Phase::Unknown;
    if (call.family == "kill") {
      phase = Phase::ProbeParent;
    } else if (call.family == "open" && path == p.apps && ditto_started) {
      phase = Phase::OpenFolderForSync;
    } else if (call.family == "flock" || path == p.lock) {
      phase = Phase::LockFolder;
    } else if (call.family == "sync") {
      phase = path == p.result ? Phase::SyncResult
              : path != p.apps ? Phase::SyncStaged
              : swapped        ? Phase::SyncSwap
                               : Phase::SyncFolder;
    } else if (call.family == "spawn") {
      // The program as given to posix_spawnp, or the path found for it.
      std::string program = call.arguments.substr(0, call.arguments.find(' '));
      program = program.substr(program.rfind('/') + 1);
      if (program == "ditto") {
        phase = Phase::RunDitto;
        ditto_started = true;
      } else if (program == "open") {
        phase = Phase::RunOpen;
        open_started = true;
      }
    } else if (call.family == "waitpid") {
      phase = open_started ? Phase::WaitOpen : ditto_started ? Phase::WaitDitto : Phase::Unknown;
    } else if (call.family == "rename") {
      const std::string arguments = call_path(call);
      const std::size_t arrow = arguments.find(" -> ");
      const std::string from = arguments.substr(0, arrow);
      const std::string to = arrow == std::string::npos ? "" : arguments.substr(arrow + 4);
      const bool exchange = arguments.size() != call.arguments.size();
      if (exchange && from == p.staged && to == p.root) {
        phase = Phase::Exchange;
        exchange_tried = true;
        // Only a successful exchange leaves the two renames out.
        exchanged = swapped = call.outcome == "ok";
      } else if (exchanged && from == p.staged && to == p.backup) {
        phase = Phase::MoveOldAside;
      } else if (from == p.unpack + "/Velto.app" && to == p.staged) {
        phase = Phase::StageBundle;
        staged = true;
      } else if (from == p.root && to == p.backup) {
        phase = Phase::MoveToBackup;
        moved_to_backup = true;
      } else if (from == p.staged && to == p.root) {
        phase = Phase::SwapIn;
        swapped = true;
      } else if (from == p.backup && to == p.root) {
        phase = moved_to_backup ? Phase::MoveBack : Phase::RestoreBackup;
        restored = true;
      }
    } else if (path == p.plan) {
      phase = Phase::ReadPlan;
    } else if (path == package) {
      phase = call.family == "stat" ? Phase::CheckPackage : Phase::ReadPackage;
    } else if (path == p.result) {
      phase = call.family == "write" ? Phase::WriteResult : Phase::OpenResult;
    } else if (under(path, p.results)) {
      phase = Phase::CreateResultDir;
    } else if (under(path, p.unpack)) {
      // Once the unpack directory is made, nothing before ditto is a
      // removal; the extracted bundle's folders and executable are examined
      // before the bundle is staged.
      if (!ditto_started) {
        if (call.family == "mkdir") unpack_made = true;
        phase = unpack_made ? Phase::CreateUnpack : Phase::ClearUnpack;
      } else if (!staged && call.family == "stat") {
        phase = Phase::CheckExecutable;
      } else {
        phase = Phase::ClearUnpackAfter;
      }
    } else if (path == p.staged && call.family == "stat" && staged && !exchange_tried) {
      phase = Phase::IdentifyStaged;
    } else if (path == p.root && call.family == "stat" && exchange_tried && !swapped &&
               !moved_to_backup) {
      phase = Phase::CheckExchange;
    } else if (under(path, p.staged) && !ditto_started) {
      phase = Phase::ClearStaged;
    } else if (under(path, p.staged) && staged && !swapped) {
      // The walk of the staged bundle where the kernel has no syncfs.
      phase = Phase::SyncStaged;
    } else if (path == p.root && !moved_to_backup && call.family == "stat") {
      phase = Phase::ProbeInstalled;
      // What the probe found decides whether the backup is probed next.
      root_absent = call.outcome == "err=2";
    } else if (path == p.backup && call.family == "stat" && root_absent && !restored) {
      phase = Phase::ProbeBackup;
    } else if (under(path, p.backup)) {
      phase = swapped         ? Phase::RemoveBackup
              : ditto_started ? Phase::ClearNewBackup
                              : Phase::ClearBackup;
    }
    phases.push_back(phase);
  }
  return phases;
}

// ---- what a struck call must lead to ------------------------------------------

enum class Disk { Old, New, OldAtBackup };
enum class ResultFile { Absent, Success, Failure, Truncated };

struct Expected {
  int exit_code = 0;  // -1 when killed
  std::string message;
  ResultFile result = ResultFile::Success;
  Disk disk = Disk::New;
  bool ditto_ran = true;
  bool open_ran = true;
  // The old bundle is left complete at the backup path, the new one standing.
  bool backup_kept = false;
};

const char* disk_name(Disk disk) {
  switch (disk) {
    case Disk::Old:
      return "old bundle at the install root";
    case Disk::New:
      return "new bundle at the install root";
    case Disk::OldAtBackup:
      return "nothing at the install root, old bundle at the backup path";
  }
  return "?";
}

Expected failure(std::string message, ResultFile result, Disk disk) {
  return Expected{1, std::move(message), result, disk, false, false};
}

// Where the old bundle stands when the run stops at `phase` having moved
// nothing itself: where the run found it until the backup is moved back.
Disk old_disk(Start start, Phase phase) {
  return start == Start::Resuming && phase <= Phase::RestoreBackup ? Disk::OldAtBackup : Disk::Old;
}

// A call struck with an error, and what the counting run knew of it.
struct StruckCall {
  Start start = Start::Fresh;
  Phase phase = Phase::Unknown;
  std::string family;
  int error = 0;
  // An open of a directory that the counting run then found empty.
  bool opens_empty_directory = false;
};

bool removes_a_tree(Phase phase) {
  return phase == Phase::ClearUnpack || phase == Phase::ClearStaged ||
         phase == Phase::ClearUnpackAfter || phase == Phase::ClearBackup ||
         phase == Phase::ClearNewBackup || phase == Phase::RemoveBackup;
}

Expected failing_at(const StruckCall& call, const CasePaths& p, const std::string& package) {
  const auto& [start, phase, family, error, opens_empty_directory] = call;
  const Expected success{0, "", ResultFile::Success, Disk::New};
  const Disk old = old_disk(start, phase);
  // Removing an empty directory needs no permission to read it.
  if (removes_a_tree(phase) && family == "open" && error == EACCES && opens_empty_directory) {
    return success;
  }
  const auto old_with = [old](std::string m) {
    return failure(std::move(m), ResultFile::Failure, old);
  };
  switch (phase) {
    case Phase::ReadPlan:
      if (family == "read" && error == EINTR) return success;
      return failure(io_error(error), ResultFile::Absent, old);
    case Phase::ProbeParent:
      // EPERM: the process counts as running and is probed again; any other
      // error: it is gone. Either way the update goes on.
      return success;
    case Phase::LockFolder:
      // A lock file that cannot be opened, made or locked leaves the folder
      // updated without the lock; a lock held elsewhere once is tried again
      // and then taken.
      return success;
    case Phase::CheckPackage:
      return old_with(kInstall + "update package does not exist: " + package);
    case Phase::ReadPackage:
    case Phase::ClearUnpack:
    case Phase::ClearStaged:
    case Phase::CreateUnpack:
    case Phase::StageBundle:
    case Phase::ClearUnpackAfter:
    case Phase::RestoreBackup:
    case Phase::ClearBackup:
    case Phase::ClearNewBackup:
    case Phase::MoveToBackup:
      return old_with(io_error(error));
    case Phase::RunDitto:
      return old_with(kInstall + "failed to run ditto: " + os_error(error));
    case Phase::WaitDitto:
      if (error == EINTR) return success;
      return old_with(kInstall + "failed to run ditto: " + os_error(error));
    case Phase::CheckExecutable:
      return old_with(kInstall + "updated macOS bundle is missing executable: " + p.executable);
    case Phase::ProbeInstalled:
      // Any answer but ENOENT counts as a bundle being there, and the run
      // goes on (but see `settle_root_probe`). Resuming, no bundle is there
      // and its only copy is the backup, which must then not be removed: the
      // stage has to stop before it touches the backup.
      if (start == Start::Resuming) return old_with(io_error(error));
      return success;
    case Phase::ProbeBackup:
      // Counts as there: the move back is tried and succeeds.
      return success;
    case Phase::SwapIn:
      return old_with(kInstall + "failed to move update into place: " + os_error(error));
    case Phase::IdentifyStaged:
    case Phase::CheckExchange:
      // Without the identity of either entry, a failed exchange counts as
      // one that moved nothing, as it has here.
    case Phase::Exchange:
      // Any failure of the exchange leaves the swap to the two renames.
    case Phase::MoveOldAside:
      // The new bundle stands; the old one stays at the staged path.
    case Phase::MoveBack:
    case Phase::RemoveBackup:
      // Neither the move back nor the last removal is ever reported.
    case Phase::OpenFolderForSync:
      // A folder that cannot be opened gets no sync of its own.
      return success;
    case Phase::SyncStaged:
      // Skipped where not offered; without syncfs, the tree is walked.
      if (family == "sync" && (error == EINVAL || error == ENOSYS)) return success;
      return old_with(io_error(error));
    case Phase::SyncFolder:
      // The new bundle may not be on the disk: it is not swapped in.
      if (error == EINVAL) return success;
      return old_with(io_error(error));
    case Phase::SyncSwap: {
      // The update stands; the old bundle, the only one known to be on the
      // disk, stays for the next run to clear.
      Expected kept = success;
      kept.backup_kept = error != EINVAL;
      return kept;
    }
    case Phase::SyncResult:
      // The whole document is written, but it may not be on the disk.
      if (error == EINVAL) return success;
      return failure(io_error(error), ResultFile::Success, Disk::New);
    case Phase::RunOpen:
      return failure(kInstall + "failed to run open: " + os_error(error), ResultFile::Failure,
                     Disk::New);
    case Phase::WaitOpen:
      if (error == EINTR) return success;
      return failure(kInstall + "failed to run open: " + os_error(error), ResultFile::Failure,
                     Disk::New);
    case Phase::CreateResultDir:
      // A stat after a failed mkdir only asks whether the directory is there
      // by now; "no" leaves the mkdir's own error to decide.
      if (family == "stat") return success;
      return failure(io_error(error), ResultFile::Absent, Disk::New);
    case Phase::OpenResult:
      return failure(io_error(error), ResultFile::Absent, Disk::New);
    case Phase::WriteResult:
      if (error == EINTR) return success;
      return failure(io_error(error), ResultFile::Truncated, Disk::New);
    case Phase::Unknown:
      break;
  }
  return failure("(a call the harness cannot place)", ResultFile::Absent, Disk::Old);
}

// A failed probe of an install root that is there may also stop the stage
// with the probe's error before the backup is touched: nothing is lost either
// way, and the run's own report decides which of the two it took.
Expected settle_root_probe(Expected e, const StruckCall& call, int exit_code) {
  if (call.start != Start::Resuming && call.phase == Phase::ProbeInstalled && exit_code == 1) {
    return failure(io_error(call.error), ResultFile::Failure, Disk::Old);
  }
  return e;
}

// Which tools a run got to start follows from where it stopped.
Expected expected_after_failing(const StruckCall& call, const CasePaths& p,
                                const std::string& package, int exit_code) {
  Expected e = settle_root_probe(failing_at(call, p, package), call, exit_code);
  e.ditto_ran = e.exit_code == 0 || call.phase > Phase::RunDitto;
  e.open_ran = e.exit_code == 0 || call.phase > Phase::RunOpen;
  return e;
}

Expected expected_after_kill(Start start, Phase phase) {
  Expected e;
  e.exit_code = -1;
  e.result = phase == Phase::WriteResult  ? ResultFile::Truncated
             : phase == Phase::SyncResult ? ResultFile::Success
                                          : ResultFile::Absent;
  e.disk = phase < Phase::SwapIn    ? old_disk(start, phase)
           : phase == Phase::SwapIn ? Disk::OldAtBackup
                                    : Disk::New;
  e.ditto_ran = phase > Phase::RunDitto;
  e.open_ran = phase > Phase::RunOpen;
  return e;
}

// ---- checks ----------------------------------------------------------------

class Checks {
 public:
  explicit Checks(std::string label) : label_(std::move(label)) {}

  bool expect(bool held, const std::string& what) {
    ++total_;
    if (held) {
      ++held_;
    } else {
      failures_.push_back(label_ + ": " + what);
    }
    return held;
  }
  void add(const Checks& other) {
    total_ += other.total_;
    held_ += other.held_;
    failures_.insert(failures_.end(), other.failures_.begin(), other.failures_.end());
  }

  int total() const { return total_; }
  int held() const { return held_; }
  const std::vector<std::string>& failures() const { return failures_; }

 private:
  std::string label_;
  int total_ = 0;
  int held_ = 0;
  std::vector<std::string> failures_;
};

std::string in_quotes(const std::string& text) { return "\"" + text + "\""; }

// ---- the shared scenario ----------------------------------------------------

// A successful update from one starting state, call by call.
struct Counted {
  std::vector<TraceCall> calls;
  std::vector<Phase> phases;  // the step of each call

  int count(const std::string& family) const {
    return static_cast<int>(std::count_if(calls.begin(), calls.end(),
                                          [&](const TraceCall& c) { return c.family == family; }));
  }
  Phase phase_of(const std::string& family, int n) const {
    for (std::size_t i = 0; i < calls.size(); ++i) {
      if (calls[i].family == family && calls[i].n == n) return phases[i];
    }
    return Phase::Unknown;
  }
  int index_of(Phase phase, const std::string& family) const {
    for (std::size_t i = 0; i < calls.size(); ++i) {
      if (phases[i] == phase && calls[i].family == family) return calls[i].n;
    }
    return 0;
  }
  // Whether call n of `family` opened a directory whose listing then showed
  // nothing but "." and "..", up to its removal.
  bool opens_empty_directory(const std::string& family, int n) const {
    if (family != "open") return false;
    std::size_t i = 0;
    while (i < calls.size() && !(calls[i].family == family && calls[i].n == n)) ++i;
    if (i == calls.size()) return false;
    const std::string directory = call_path(calls[i]);
    bool listed = false;
    for (++i; i < calls.size(); ++i) {
      const TraceCall& c = calls[i];
      if (c.family == "unlink" && call_path(c) == directory) break;
      if (c.function.rfind("readdir", 0) == 0 && c.arguments == directory) {
        listed = true;
        if (c.outcome != "ok ." && c.outcome != "ok .." && c.outcome != "ok (end)") return false;
      }
    }
    return listed;
  }
};

struct Scenario {
  std::unique_ptr<TempDir> dir;
  std::string base;  // dir's real path: the library shows descriptors by real path
  std::string package;
  std::string sha256;
  Tree old_bundle;  // as the cases lay the old bundle out
  Tree new_bundle;  // as the package holds the new one
  Tree sentinel;    // as make_sentinel makes it
  std::map<Start, Counted> counted;
  // Whether the file system of the test directory offers the exchange of two
  // entries, asked of it directly; and why not, when it does not.
  bool exchange_offered = false;
  std::string exchange_outcome;
  std::string problem;  // why the scenario cannot be used, if it cannot
  std::atomic<int> next_case{0};

  static void make_old_bundle(const std::string& path) {
    make_case_bundle(path, "1.4.0", "gone-in-1.5.0.txt");
  }
  static void make_new_bundle(const std::string& path) {
    make_case_bundle(path, "1.5.0", "whats-new.txt");
  }

  std::string new_case_dir(const std::string& label) {
    const std::string dir = base + "/" + std::to_string(next_case++) + "-" + label;
    make_dirs(dir);
    return dir;
  }

  void lay_out(Start start, const CasePaths& p) const {
    make_dirs(p.apps);
    make_sentinel(p.sentinel);
    switch (start) {
      case Start::Fresh:
      case Start::NoExchange:
        make_old_bundle(p.root);
        make_dirs(p.unpack + "/Velto.app/Contents");
        write_file(p.unpack + "/Velto.app/Contents/partial", "half an extraction\n");
        write_file(p.unpack + "/notes.txt", "stale\n");
        make_symlink(p.sentinel, p.unpack + "/link-out");
        write_file(p.staged, "a stale staged bundle\n");
        make_symlink(p.sentinel, p.backup);
        break;
      case Start::Resuming:
        make_old_bundle(p.backup);
        make_new_bundle(p.staged);
        break;
    }
    PlanJson plan(package, sha256, p.root, p.result);
    // A process id no process can have: the parent is probed and found gone.
    plan.set_raw("parentPid", "2147483646").set_raw("relaunch", "true");
    write_file(p.plan, plan.text());
  }

  Outcome run_helper_in(const CasePaths& p, const std::map<std::string, std::string>& fault,
                        const std::string& name) const {
    std::map<std::string, std::string> env = fault;
    const char* path = std::getenv("PATH");
    env["PATH"] = tools_dir() + ":" + (path ? path : "/usr/bin:/bin");
    env["VELTO_TOOL_LOG"] = p.tool_log;
    return run_settled({helper_binary(), "--plan", p.plan}, env, p.dir, p.dir + "/" + name);
  }

  // The counting run: a successful update, every call traced and placed.
  void count_calls(Start start) {
    const CasePaths p = case_paths(new_case_dir(std::string("counting-") + start_name(start)));
    lay_out(start, p);
    std::map<std::string, std::string> env = {{"LD_PRELOAD", library_path()},
                                              {"VELTO_FAULT_COUNT_FILE", p.dir + "/trace"}};
    if (start == Start::NoExchange) env["VELTO_FAULT_NO_EXCHANGE"] = "1";
    const Outcome run = run_helper_in(p, env, "counting");
    if (run.exit_code != 0 || !run.err.empty() || tree_listing(p.root) != new_bundle) {
      problem += std::string("the update without faults from the ") + start_name(start) +
                 " start did not succeed: exit " + std::to_string(run.exit_code) + " signal " +
                 std::to_string(run.signal) + ", standard error \"" + run.err +
                 "\", install root\n" + show(tree_listing(p.root));
      return;
    }
    Counted& c = counted[start];
    c.calls = read_trace(p.dir + "/trace");
    c.phases = classify(c.calls, p, package);
  }

  void ask_for_exchange() {
    const std::string a = base + "/exchange-a", b = base + "/exchange-b";
    make_dirs(a);
    make_dirs(b);
    exchange_offered = ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0;
    exchange_outcome = exchange_offered ? "offered" : std::strerror(errno);
    ::rmdir(a.c_str());
    ::rmdir(b.c_str());
  }
};

Scenario* scenario = nullptr;

// What the disk must show for `disk`; adds the checks to `checks`.
void check_disk(Checks& checks, const CasePaths& p, Disk disk, const std::string& when) {
  const Tree root = tree_listing(p.root);
  const Tree backup = tree_listing(p.backup);
  switch (disk) {
    case Disk::Old:
      checks.expect(
          root == scenario->old_bundle,
          when + ": the old bundle stands complete at the install root; found\n" + show(root));
      break;
    case Disk::New:
      checks.expect(
          root == scenario->new_bundle,
          when + ": the new bundle stands complete at the install root; found\n" + show(root));
      break;
    case Disk::OldAtBackup:
      checks.expect(root.empty(), when + ": nothing at the install root; found\n" + show(root));
      checks.expect(
          backup == scenario->old_bundle,
          when + ": the old bundle stands complete at the backup path; found\n" + show(backup));
      break;
  }
  checks.expect(tree_listing(p.sentinel) == scenario->sentinel,
                when + ": what the stale links point at is untouched");
}

void check_outputs(Checks& checks, const CasePaths& p, const Outcome& run, const Expected& e,
                   const std::string& when) {
  if (e.exit_code < 0) {
    checks.expect(run.signal == SIGKILL, when + ": ended by SIGKILL; exit " +
                                             std::to_string(run.exit_code) + " signal " +
                                             std::to_string(run.signal));
    checks.expect(run.err.empty(), when + ": nothing on standard error; got " + in_quotes(run.err));
  } else {
    checks.expect(run.signal == 0 && run.exit_code == e.exit_code,
                  when + ": exit status " + std::to_string(e.exit_code) + "; got exit " +
                      std::to_string(run.exit_code) + " signal " + std::to_string(run.signal));
    const std::string line = e.exit_code == 0 ? "" : e.message + "\n";
    checks.expect(run.err == line,
                  when + ": standard error " + in_quotes(line) + "; got " + in_quotes(run.err));
  }
  checks.expect(run.out.empty(), when + ": nothing on standard output; got " + in_quotes(run.out));
  std::string tools;
  if (e.ditto_ran) tools += "ditto\t-xk\t" + scenario->package + "\t" + p.unpack + "\n";
  if (e.open_ran) tools += "open\t" + p.root + "\n";
  const std::string log = path_exists(p.tool_log) ? read_file(p.tool_log) : "";
  checks.expect(log == tools,
                when + ": tools started " + in_quotes(tools) + "; got " + in_quotes(log));
  ::unlink(p.tool_log.c_str());
  const bool present = path_exists(p.result);
  const std::string content = present ? read_file(p.result) : "";
  switch (e.result) {
    case ResultFile::Absent:
      checks.expect(!present, when + ": no result file; found " + in_quotes(content));
      break;
    case ResultFile::Success:
      checks.expect(present && content == default_result_document(std::nullopt),
                    when + ": result file records success; found " + in_quotes(content));
      break;
    case ResultFile::Failure:
      checks.expect(
          present && content == default_result_document(e.message),
          when + ": result file records " + in_quotes(e.message) + "; found " + in_quotes(content));
      break;
    case ResultFile::Truncated: {
      const std::string whole = default_result_document(std::nullopt);
      checks.expect(
          present && content.size() < whole.size() &&
              whole.compare(0, content.size(), content) == 0,
          when + ": result file cut short of the success record; found " + in_quotes(content));
      break;
    }
  }
}

// The second run, without faults, must finish what the first one left.
void check_recovery(Checks& checks, const CasePaths& p) {
  const Outcome run = scenario->run_helper_in(p, {}, "recovery");
  check_outputs(checks, p, run, Expected{}, "second run");
  check_disk(checks, p, Disk::New, "second run");
  for (const auto& [name, path] :
       {std::pair{"unpack dir", p.unpack}, std::pair{"staged bundle", p.staged},
        std::pair{"backup", p.backup}}) {
    checks.expect(!path_exists(path), std::string("second run: no ") + name + " left");
  }
}

struct Strike {
  Start start = Start::Fresh;
  std::string family;
  std::string at;    // "k" or "k,l"
  int error = 0;     // 0: kill mode, or signal mode when `signal` is set
  int signal = 0;    // the signal sent just before the call
  bool oom = false;  // the call goes ahead, the first allocation after it fails
};

std::string label_of(const Strike& s) {
  return std::string(start_name(s.start)) + "-" + s.family + "-" + s.at + "-" +
         (s.oom           ? std::string("oom")
          : s.signal != 0 ? "sig" + std::to_string(s.signal)
          : s.error == 0  ? "kill"
                          : "e" + std::to_string(s.error));
}

std::map<std::string, std::string> fault_env(const Strike& s, const std::string& trace) {
  std::map<std::string, std::string> env = {{"LD_PRELOAD", library_path()},
                                            {"VELTO_FAULT_FAMILY", s.family},
                                            {"VELTO_FAULT_AT", s.at},
                                            {"VELTO_FAULT_COUNT_FILE", trace}};
  if (s.start == Start::NoExchange) env["VELTO_FAULT_NO_EXCHANGE"] = "1";
  if (s.oom) {
    env["VELTO_FAULT_MODE"] = "oom";
  } else if (s.signal != 0) {
    env["VELTO_FAULT_MODE"] = "signal";
    env["VELTO_FAULT_SIGNAL"] = std::to_string(s.signal);
  } else if (s.error == 0) {
    env["VELTO_FAULT_MODE"] = "kill";
  } else {
    env["VELTO_FAULT_ERRNO"] = std::to_string(s.error);
  }
  return env;
}

void remove_case_dir(const Checks& checks, const CasePaths& p) {
  if (checks.failures().empty() || !std::getenv("VELTO_KEEP_FAILED")) {
    run_process({"rm", "-rf", p.dir});
  }
}

// One update with one call struck, checked, then the recovery run, checked.
Checks run_case(const Strike& strike) {
  const std::string label = label_of(strike);
  Checks checks(label);
  const CasePaths p = case_paths(scenario->new_case_dir(label));
  scenario->lay_out(strike.start, p);
  const int k = std::stoi(strike.at);
  const Phase phase = scenario->counted.at(strike.start).phase_of(strike.family, k);
  const std::string trace_path = p.dir + "/trace";
  const Outcome run = scenario->run_helper_in(p, fault_env(strike, trace_path), "struck");

  // The struck call is the one the counting run saw at this place.
  const auto calls = read_trace(trace_path);
  const auto phases = classify(calls, p, scenario->package);
  Phase struck = Phase::Unknown;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].family == strike.family && calls[i].n == k) struck = phases[i];
  }
  const std::string when = std::string("struck at ") + phase_name(phase);
  checks.expect(struck == phase,
                when + ": the struck call belongs to that step; it was " + phase_name(struck));

  const Counted& counted = scenario->counted.at(strike.start);
  const StruckCall call{strike.start, phase, strike.family, strike.error,
                        counted.opens_empty_directory(strike.family, k)};
  const Expected e = strike.error == 0
                         ? expected_after_kill(strike.start, phase)
                         : expected_after_failing(call, p, scenario->package, run.exit_code);
  check_outputs(checks, p, run, e, when);
  check_disk(checks, p, e.disk, when + " (" + disk_name(e.disk) + ")");
  if (e.backup_kept) {
    checks.expect(tree_listing(p.backup) == scenario->old_bundle,
                  when + ": the old bundle is kept complete at the backup path");
  }
  // Where the file system offers the exchange, no instant of the run leaves
  // the install root without a complete bundle (only a run that started
  // with nothing there has one there only once the backup is moved back).
  if (strike.error == 0 && scenario->exchange_offered && strike.start != Start::NoExchange &&
      !(strike.start == Start::Resuming && phase <= Phase::RestoreBackup)) {
    const Tree root = tree_listing(p.root);
    checks.expect(root == scenario->old_bundle || root == scenario->new_bundle,
                  when + ": killed where the exchange is offered, a complete bundle stands at " +
                      "the install root; found\n" + show(root));
  }
  check_recovery(checks, p);
  remove_case_dir(checks, p);
  return checks;
}

// One update with a terminating signal sent just before one call. The signal
// may end the helper there, or (held off during the swap) just after the
// swap; a tool run may take it instead. Whatever the helper does with it, a
// complete bundle stands at the install root afterwards, unless the run
// started with nothing there and ended before moving the backup back; and
// the next run completes the update.
Checks run_signal_case(const Strike& strike) {
  const std::string label = label_of(strike);
  Checks checks(label);
  const CasePaths p = case_paths(scenario->new_case_dir(label));
  scenario->lay_out(strike.start, p);
  const Phase phase =
      scenario->counted.at(strike.start).phase_of(strike.family, std::stoi(strike.at));
  const Outcome run = scenario->run_helper_in(p, fault_env(strike, p.dir + "/trace"), "struck");
  const std::string when = std::string("signal before ") + phase_name(phase);
  if (run.signal != 0) {
    checks.expect(run.signal == strike.signal,
                  when + ": ended by the signal sent; got signal " + std::to_string(run.signal));
    checks.expect(run.err.empty(), when + ": nothing on standard error; got " + in_quotes(run.err));
  }
  const Tree root = tree_listing(p.root);
  if (strike.start == Start::Resuming && phase <= Phase::RestoreBackup) {
    check_disk(checks, p, Disk::OldAtBackup, when);
  } else {
    checks.expect(root == scenario->old_bundle || root == scenario->new_bundle,
                  when + ": a complete bundle stands at the install root; found\n" + show(root));
    checks.expect(tree_listing(p.sentinel) == scenario->sentinel,
                  when + ": what the stale links point at is untouched");
  }
  ::unlink(p.tool_log.c_str());
  check_recovery(checks, p);
  remove_case_dir(checks, p);
  return checks;
}

// Runs the cases on a few threads; the helper runs are separate processes.
std::vector<Checks> run_cases(const std::vector<Strike>& strikes) {
  std::vector<std::optional<Checks>> results(strikes.size());
  std::atomic<std::size_t> next{0};
  const unsigned workers = std::clamp(std::thread::hardware_concurrency(), 2u, 8u);
  std::vector<std::thread> threads;
  for (unsigned w = 0; w < workers; ++w) {
    threads.emplace_back([&] {
      for (std::size_t i = next++; i < strikes.size(); i = next++)
        results[i] = strikes[i].signal != 0 ? run_signal_case(strikes[i]) : run_case(strikes[i]);
    });
  }
  for (auto& t : threads) t.join();
  std::vector<Checks> out;
  for (auto& r : results) out.push_back(std::move(*r));
  return out;
}

// ---- totals over the tests of this process ----------------------------------

std::atomic<int> total_faults{0};
std::atomic<int> total_checks{0};
std::atomic<int> total_held{0};

class TotalsEnvironment : public ::testing::Environment {
 public:
  void TearDown() override {
    if (total_faults == 0) return;
    std::printf("fault injection: %d faults injected, %d of %d checks held\n", total_faults.load(),
                total_held.load(), total_checks.load());
  }
};

[[maybe_unused]] ::testing::Environment* const totals =
    ::testing::AddGlobalTestEnvironment(new TotalsEnvironment);

std::atomic<bool> any_check_failed{false};

void report(const Checks& checks, int faults) {
  if (!checks.failures().empty()) any_check_failed = true;
  total_faults += faults;
  total_checks += checks.total();
  total_held += checks.held();
  int shown = 0;
  for (const auto& failure : checks.failures()) {
    if (++shown > 30) {
      ADD_FAILURE() << checks.failures().size() - 30 << " more failed checks not shown";
      break;
    }
    ADD_FAILURE() << failure;
  }
}

// ---- the tests -----------------------------------------------------------------

class FaultInjectionTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    if (scenario != nullptr || VELTO_FAULT_HELPER_SANITIZED) return;
    scenario = new Scenario;
    Scenario& s = *scenario;
    s.dir = std::make_unique<TempDir>();
    char real[PATH_MAX];
    s.base = ::realpath(s.dir->path().c_str(), real) ? real : s.dir->path();
    // The trees every case is judged against, made as the cases make them.
    const std::string models = s.base + "/models";
    Scenario::make_old_bundle(models + "/old/Velto.app");
    s.old_bundle = tree_listing(models + "/old/Velto.app");
    make_sentinel(models + "/sentinel");
    s.sentinel = tree_listing(models + "/sentinel");
    // The package, shared by every case: the helper only ever reads it.
    const std::string source = s.base + "/source";
    Scenario::make_new_bundle(source + "/Velto.app");
    s.new_bundle = tree_listing(source + "/Velto.app");
    s.package = s.base + "/Velto-1.5.0.zip";
    const ProcessResult zip =
        run_process({"zip", "-q", "-y", "-r", s.package, "Velto.app"}, {.cwd = source});
    if (zip.exit_code != 0) {
      s.problem = "zip failed: " + zip.err;
      return;
    }
    s.sha256 = sha256_of_file(s.package);
    s.ask_for_exchange();
    for (Start start : kStarts) s.count_calls(start);
  }

  static void TearDownTestSuite() {
    if (scenario != nullptr && any_check_failed && std::getenv("VELTO_KEEP_FAILED")) {
      std::printf("kept the failed cases in %s\n", scenario->base.c_str());
      (void)scenario->dir.release();
    }
    delete scenario;
    scenario = nullptr;
  }

 protected:
  void SetUp() override {
    if (VELTO_FAULT_HELPER_SANITIZED) {
      GTEST_SKIP() << "a sanitizer build's helper cannot take a preloaded library";
    }
    ASSERT_TRUE(scenario->problem.empty()) << scenario->problem;
  }
};

TEST_F(FaultInjectionTest, CountingRunsPlaceEveryCallInAStepOfTheUpdate) {
  for (Start start : kStarts) {
    SCOPED_TRACE(start_name(start));
    const Counted& c = scenario->counted.at(start);
    std::string listing;
    for (std::size_t i = 0; i < c.calls.size(); ++i) {
      const auto& call = c.calls[i];
      listing += "  " + call.family + " " + std::to_string(call.n) + " " + call.function + " " +
                 call.arguments + " -> " + call.outcome + "   [" + phase_name(c.phases[i]) + "]\n";
    }
    for (std::size_t i = 0; i < c.calls.size(); ++i) {
      EXPECT_NE(c.phases[i], Phase::Unknown) << "call " << i << " of\n" << listing;
    }
    std::string counts;
    for (const auto& family : families()) {
      EXPECT_GT(c.count(family.name), 0) << "no call of family " << family.name << " in\n"
                                         << listing;
      counts += " " + family.name + "=" + std::to_string(c.count(family.name));
    }
    std::printf("calls of a successful update, %s start:%s\n", start_name(start), counts.c_str());
    if (std::getenv("VELTO_FAULT_SHOW_CALLS")) std::printf("%s", listing.c_str());
  }
}

class EveryCallTest : public FaultInjectionTest,
                      public ::testing::WithParamInterface<std::tuple<Start, Family>> {};

TEST_P(EveryCallTest, StruckAtEachCallTheApplicationSurvivesAndIsReportedTruly) {
  const auto& [start, family] = GetParam();
  const int count = scenario->counted.at(start).count(family.name);
  ASSERT_GT(count, 0) << "the update makes no call of family " << family.name;
  std::vector<Strike> strikes;
  for (int k = 1; k <= count; ++k) {
    for (int error : family.errors)
      strikes.push_back({start, family.name, std::to_string(k), error});
    strikes.push_back({start, family.name, std::to_string(k), 0});
  }
  Checks all(family.name);
  for (const auto& checks : run_cases(strikes)) all.add(checks);
  std::printf("%s start, family %s: %d calls, %zu faults injected, %d of %d checks held\n",
              start_name(start), family.name.c_str(), count, strikes.size(), all.held(),
              all.total());
  report(all, static_cast<int>(strikes.size()));
}

INSTANTIATE_TEST_SUITE_P(Starts, EveryCallTest,
                         ::testing::Combine(::testing::ValuesIn(kStarts),
                                            ::testing::ValuesIn(families())),
                         [](const ::testing::TestParamInfo<std::tuple<Start, Family>>& info) {
                           return std::string(start_name(std::get<0>(info.param))) + "_" +
                                  std::get<1>(info.param).name;
                         });

TEST_F(FaultInjectionTest, SwapAndMoveBackBothFailingLeaveTheOldBundleForTheNextRun) {
  const int swap = scenario->counted.at(Start::NoExchange).index_of(Phase::SwapIn, "rename");
  ASSERT_GT(swap, 0);
  const Strike strike{Start::NoExchange, "rename",
                      std::to_string(swap) + "," + std::to_string(swap + 1), EACCES};
  Checks checks("swap and move back fail");
  const CasePaths p = case_paths(scenario->new_case_dir(label_of(strike)));
  scenario->lay_out(strike.start, p);
  const Outcome run = scenario->run_helper_in(p, fault_env(strike, p.dir + "/trace"), "struck");
  const auto calls = read_trace(p.dir + "/trace");
  const auto phases = classify(calls, p, scenario->package);
  bool move_back_struck = false;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    move_back_struck |= phases[i] == Phase::MoveBack && calls[i].outcome == "fault=13";
  }
  checks.expect(move_back_struck, "the move back was attempted and struck");
  const std::string message = kInstall + "failed to move update into place: " + os_error(EACCES);
  Expected expected = failure(message, ResultFile::Failure, Disk::OldAtBackup);
  expected.ditto_ran = true;
  check_outputs(checks, p, run, expected, "swap and move back failed");
  check_disk(checks, p, Disk::OldAtBackup, "swap and move back failed");
  checks.expect(tree_listing(p.staged) == scenario->new_bundle,
                "the new bundle waits at the staged path");
  check_recovery(checks, p);
  remove_case_dir(checks, p);
  report(checks, 2);
}

TEST_F(FaultInjectionTest, KilledBetweenTheSwapRenamesTheNextRunPutsTheBackupBack) {
  const int swap = scenario->counted.at(Start::NoExchange).index_of(Phase::SwapIn, "rename");
  ASSERT_GT(swap, 0);
  const Checks checks = run_case({Start::NoExchange, "rename", std::to_string(swap), 0});
  report(checks, 1);
}

class EverySignalTest : public FaultInjectionTest, public ::testing::WithParamInterface<Start> {};

TEST_P(EverySignalTest, SigtermAtAnyCallLeavesACompleteBundleAtTheInstallRoot) {
  const Start start = GetParam();
  std::vector<Strike> strikes;
  for (const auto& family : families()) {
    const int count = scenario->counted.at(start).count(family.name);
    for (int k = 1; k <= count; ++k)
      strikes.push_back({start, family.name, std::to_string(k), 0, SIGTERM});
  }
  Checks all("sigterm");
  for (const auto& checks : run_cases(strikes)) all.add(checks);
  std::printf("%s start: SIGTERM before each of %zu calls, %d of %d checks held\n",
              start_name(start), strikes.size(), all.held(), all.total());
  report(all, static_cast<int>(strikes.size()));
}

INSTANTIATE_TEST_SUITE_P(Starts, EverySignalTest, ::testing::ValuesIn(kStarts),
                         [](const ::testing::TestParamInfo<Start>& info) {
                           return std::string(start_name(info.param));
                         });

// A call of the swap: the start it is made from and its phase.
struct SwapCall {
  Start start;
  Phase phase;
};

// The number of `call`'s rename among the renames of the update from its
// start; none where the file system offers no exchange for an exchange
// start, or where the update makes no such call (a failure, added here).
std::optional<int> swap_rename_number(const SwapCall& call) {
  if (call.start == Start::Fresh && !scenario->exchange_offered) return std::nullopt;
  const int k = scenario->counted.at(call.start).index_of(call.phase, "rename");
  if (k == 0) {
    ADD_FAILURE() << start_name(call.start) << ": the update makes no call "
                  << phase_name(call.phase);
    return std::nullopt;
  }
  return k;
}

TEST_F(FaultInjectionTest, SignalDuringTheSwapEndsTheHelperOnlyOnceTheNewBundleStands) {
  Checks all("signal during the swap");
  int faults = 0;
  // The calls of the swap: the exchange and the rename after it where the
  // file system offers it, the two renames where it does not.
  const SwapCall calls[] = {{Start::Fresh, Phase::Exchange},
                            {Start::Fresh, Phase::MoveOldAside},
                            {Start::NoExchange, Phase::MoveToBackup},
                            {Start::NoExchange, Phase::SwapIn}};
  for (const auto& call : calls) {
    const std::optional<int> k = swap_rename_number(call);
    if (!k) continue;
    const Start start = call.start;
    // Every signal whose default action ends the process, not only the
    // three that ask it to: Ctrl-\, a user's signal, a timer, a limit.
    for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM, SIGXCPU}) {
      const Strike strike{start, "rename", std::to_string(*k), 0, signal};
      Checks checks(label_of(strike));
      const CasePaths p = case_paths(scenario->new_case_dir(label_of(strike)));
      scenario->lay_out(start, p);
      const Outcome run = scenario->run_helper_in(p, fault_env(strike, p.dir + "/trace"), "struck");
      const std::string when = std::string(start_name(start)) + ": signal " +
                               std::to_string(signal) + " before " + phase_name(call.phase);
      // The signal takes effect as soon as the swap is over: before the
      // backup is removed, the application started or the result written.
      checks.expect(run.signal == signal, when + ": ended by that signal; exit " +
                                              std::to_string(run.exit_code) + " signal " +
                                              std::to_string(run.signal));
      checks.expect(run.err.empty(),
                    when + ": nothing on standard error; got " + in_quotes(run.err));
      checks.expect(!path_exists(p.result), when + ": no result file");
      const std::string log = path_exists(p.tool_log) ? read_file(p.tool_log) : "";
      checks.expect(log == "ditto\t-xk\t" + scenario->package + "\t" + p.unpack + "\n",
                    when + ": only ditto ran; got " + in_quotes(log));
      ::unlink(p.tool_log.c_str());
      check_disk(checks, p, Disk::New, when);
      checks.expect(tree_listing(p.backup) == scenario->old_bundle,
                    when + ": the old bundle waits complete at the backup path");
      checks.expect(!path_exists(p.staged), when + ": nothing left at the staged path");
      check_recovery(checks, p);
      remove_case_dir(checks, p);
      all.add(checks);
      ++faults;
    }
  }
  report(all, faults);
}

// The calls of the rename family in a successful update: one exchange puts the
// new bundle in place where the file system offers it; where it does not, the
// exchange fails and moves nothing, and the two renames follow.
TEST_F(FaultInjectionTest, AnUpdateSwapsTheBundlesInOneExchangeWhereTheFileSystemOffersIt) {
  if (!scenario->exchange_offered) {
    GTEST_SKIP() << "the file system of the test directory offers no exchange: "
                 << scenario->exchange_outcome;
  }
  struct Case {
    Start start;
    std::vector<std::string> renames;  // phase and outcome of each, in order
  };
  const Case cases[] = {
      {Start::Fresh,
       {"stage bundle ok", "exchange new and installed bundle ok",
        "move old bundle from staged to backup ok"}},
      {Start::NoExchange,
       {"stage bundle ok", "exchange new and installed bundle err=22",
        "move installed to backup ok", "swap new bundle in ok"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(start_name(c.start));
    const Counted& counted = scenario->counted.at(c.start);
    std::vector<std::string> renames;
    int exchanges = 0;
    for (std::size_t i = 0; i < counted.calls.size(); ++i) {
      const TraceCall& call = counted.calls[i];
      if (call.family != "rename") continue;
      renames.push_back(std::string(phase_name(counted.phases[i])) + " " + call.outcome);
      if (call.arguments.size() != call_path(call).size()) ++exchanges;
    }
    EXPECT_EQ(renames, c.renames);
    EXPECT_EQ(exchanges, 1);
  }
}

// Memory running out just after the new bundle stands (the first allocation
// after the call that put it there fails, in the removal of the backup) is
// no failure of the update: the removal of the backup is best effort, and
// the application is started and success recorded.
TEST_F(FaultInjectionTest, MemoryRunningOutOnceTheNewBundleStandsLeavesTheUpdateSuccessful) {
  const SwapCall calls[] = {{Start::Fresh, Phase::Exchange}, {Start::NoExchange, Phase::SwapIn}};
  Checks all("memory runs out after the swap");
  for (const auto& call : calls) {
    const std::optional<int> k = swap_rename_number(call);
    if (!k) continue;
    const Start start = call.start;
    Strike strike{start, "rename", std::to_string(*k), 0};
    strike.oom = true;
    const std::string label = label_of(strike);
    Checks checks(label);
    const CasePaths p = case_paths(scenario->new_case_dir(label));
    scenario->lay_out(start, p);
    const Outcome run = scenario->run_helper_in(p, fault_env(strike, p.dir + "/trace"), "struck");
    const std::string when =
        std::string(start_name(start)) + ": out of memory after " + phase_name(call.phase);
    const auto calls = read_trace(p.dir + "/trace");
    checks.expect(std::any_of(calls.begin(), calls.end(),
                              [](const TraceCall& c) { return c.family == "alloc"; }),
                  when + ": an allocation was made to fail");
    check_outputs(checks, p, run, Expected{}, when);
    check_disk(checks, p, Disk::New, when);
    // The allocation that failed was the removal's: the old bundle stays.
    checks.expect(tree_listing(p.backup) == scenario->old_bundle,
                  when + ": the old bundle stays at the backup path, for the next run to clear");
    check_recovery(checks, p);
    remove_case_dir(checks, p);
    all.add(checks);
  }
  report(all, 2);
}

}  // namespace
}  // namespace velto::test::fault
