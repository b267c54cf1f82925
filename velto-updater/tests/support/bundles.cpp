/*
 * Builds sample bundles, zips them and recognises them again. make_bundle writes the version into
 * the plist, the executable and the framework file; bundle_state takes it from the plist and
 * demands the same in the other two. A mixture of two versions is thus told from a whole bundle: a
 * 1.5.0 plist beside a 1.4.0 executable is incomplete. The texts written and the texts compared
 * must be changed together.
 */
#include "support/bundles.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "support/files.hpp"
#include "support/process.hpp"

namespace velto::test {

namespace {

constexpr const char* kFramework = "Contents/Frameworks/VeltoCore.framework/Versions";

std::string info_plist(const std::string& version) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<plist version=\"1.0\">\n<dict>\n"
         "  <key>CFBundleIdentifier</key><string>app.velto.desktop</string>\n"
         "  <key>CFBundleShortVersionString</key><string>" +
         version + "</string>\n</dict>\n</plist>\n";
}

// Matches the exact text info_plist writes, with nothing between key and string; any other layout
// gives an empty version, which bundle_state reports as incomplete.
std::string plist_version(const std::string& plist) {
  const std::string key = "<key>CFBundleShortVersionString</key><string>";
  const auto start = plist.find(key);
  if (start == std::string::npos) return {};
  const auto from = start + key.size();
  const auto end = plist.find("</string>", from);
  return end == std::string::npos ? std::string() : plist.substr(from, end - from);
}

}  // namespace

void make_bundle(const std::string& path, const std::string& version) {
  make_dirs(path + "/Contents/MacOS");
  make_dirs(path + "/" + kFramework + "/A");
  write_file(path + "/Contents/Info.plist", info_plist(version));
  write_file(path + "/Contents/MacOS/velto", "#!/bin/sh\necho 'Velto " + version + "'\n", 0755);
  write_file(path + "/" + kFramework + "/A/VeltoCore", "core " + version + "\n");
  make_symlink("A", path + "/" + kFramework + "/Current");
}

std::string bundle_state(const std::string& path) {
  if (!path_exists(path)) return "absent";
  if (!is_directory(path)) return "incomplete: not a directory";
  const std::string version = plist_version(read_file(path + "/Contents/Info.plist"));
  if (version.empty()) return "incomplete: no version in Contents/Info.plist";
  struct stat st;
  const std::string exe = path + "/Contents/MacOS/velto";
  if (::lstat(exe.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return "incomplete: no executable";
  }
  // 07777 takes in the set-id and sticky bits too, so 04755 also counts as changed.
  if ((st.st_mode & 07777) != 0755) return "incomplete: executable mode changed";
  if (read_file(exe) != "#!/bin/sh\necho 'Velto " + version + "'\n") {
    return "incomplete: executable of another version";
  }
  if (read_file(path + "/" + kFramework + "/A/VeltoCore") != "core " + version + "\n") {
    return "incomplete: framework of another version";
  }
  const std::string link = path + "/" + kFramework + "/Current";
  // readlink adds no terminator; the zeroed buffer, filled to at most one byte short, supplies it.
  char target[16] = {};
  if (!is_symlink(link) || ::readlink(link.c_str(), target, sizeof target - 1) != 1 ||
      std::string(target) != "A") {
    return "incomplete: Versions/Current is not the link to A";
  }
  return version;
}

void make_zip(const std::string& dir, const std::vector<std::string>& entries,
              const std::string& zip_path) {
  // zip runs in `dir`, so the entries are stored relative to it, and a relative zip_path would be
  // resolved there too.
  std::vector<std::string> argv = {"zip", "-q", "-y", "-r", zip_path};
  argv.insert(argv.end(), entries.begin(), entries.end());
  const ProcessResult r = run_process(argv, {.cwd = dir});
  ASSERT_EQ(r.exit_code, 0) << "zip failed: " << r.err;
}

void make_package(const std::string& zip_path, const std::string& version,
                  const std::string& bundle_name) {
  const std::string tree = zip_path + ".tree";
  make_bundle(tree + "/" + bundle_name, version);
  // A failed ASSERT_EQ returns from make_zip alone, so the tree is removed even when zip failed.
  make_zip(tree, {bundle_name}, zip_path);
  std::filesystem::remove_all(tree);
}

}  // namespace velto::test
