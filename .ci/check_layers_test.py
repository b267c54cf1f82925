#!/usr/bin/env python3
"""check_layers.py run over scratch trees: a clean one passes, and each bad
include, system header handed on, C library call that reaches the system,
unknown room or altered table is named with its exact line."""
import pathlib
import subprocess
import sys
import tempfile
import unittest

CHECK = pathlib.Path(__file__).resolve().parent / "check_layers.py"
TABLE = subprocess.run([sys.executable, CHECK, "--print-table"], check=True,
                       capture_output=True, text=True).stdout

# A tree that keeps every rule, allowances and the tests' row included.
CLEAN = {
    "entry/main.cpp": ('#include <unistd.h>\n#include <csignal>\n#include <string>\n'
                       '#include "installer/run.hpp"\n'
                       'int main() { std::signal(SIGPIPE, SIG_IGN); }\n'),
    "installer/run.hpp": ('#pragma once\n#include <sys/types.h>\n#include "reporting/out.hpp"\n'
                          '#include "sysops/wrap.hpp"\n'),
    # Names that are no calls of the C library, or not in code.
    "installer/run.cpp": ('#include "installer/run.hpp"\n'
                          '// abort() and exit(1) are made in sysops.\n'
                          '/* std::getenv("HOME") */\n'
                          'void run(Hooks& hooks, Hooks* more, char* buffer) {\n'
                          '  std::snprintf(buffer, 8, "%d", 1);\n'
                          '  const char* text = "stderr, abort()";\n'
                          '  hooks.rename("a", "b");\n'
                          '  more->remove("a");\n'
                          '  rename("a", "b");\n'
                          '  own::exit(2);\n'
                          '  const double d = std::strtod(text, nullptr);\n'
                          '  const int system = 0;\n'
                          '  const char quote = \'"\';\n'
                          '}\n'),
    "installer/run_test.cpp": ('#include <signal.h>\n#include <gtest/gtest.h>\n'
                               '#include "support/temp_dir.hpp"\n#include "sysops/io.hpp"\n'
                               'void stop() { std::abort(); }\n'),
    "reporting/out.hpp": '#pragma once\n#include <fcntl.h>\n#include "sysops/io.hpp"\n',
    "security/sha.cpp": ('#include <openssl/evp.h>\n#include <CommonCrypto/CommonDigest.h>\n'
                         '#include <fcntl.h>\n#include "sysops/io.hpp"\n'),
    "plan/plan.hpp": '#pragma once\n#include <cstdint>\n#include "sysops/io.hpp"\n',
    "sysops/io.hpp": ('#pragma once\n#include <string>\n#include <cstdio>\n'
                      '#include <cstdlib>\n#include "errors/error.hpp"\n'),
    "sysops/io.cpp": ('#include <unistd.h>\n#  include <sys/stat.h>\n#include <csignal>\n'
                      '#include "sysops/io.hpp"\n'
                      'void fail() { std::fputs("x", stderr); ::exit(1); }\n'),
    "sysops/sig.hpp": '#pragma once\n#include <signal.h>\n',
    "sysops/wrap.hpp": '#pragma once\n#include "sysops/sig.hpp"\n',
    "errors/error.hpp": '#pragma once\n#include "errors/table.inc"\n#include "text/hex.hpp"\n',
    "errors/check.hpp": ('#pragma once\n#include <cstdio>\n#include <cstdlib>\n'
                         'inline void check() { std::fputs("bug", stderr); std::abort(); }\n'),
    "errors/table.inc": "",
    "text/hex.hpp": "#pragma once\n#include <string>\n",
}


def run_check(files, architecture=TABLE):
    with tempfile.TemporaryDirectory() as root:
        src = pathlib.Path(root) / "velto-updater" / "src"
        for name, text in files.items():
            path = src / name
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(text)
        if architecture is not None:
            (pathlib.Path(root) / "ARCHITECTURE.md").write_text(f"# Rooms\n\n{architecture}\n")
        done = subprocess.run([sys.executable, CHECK, "--root", root], capture_output=True,
                              text=True)
        return done.returncode, done.stdout, done.stderr


class CheckLayersTest(unittest.TestCase):

    def test_clean_tree_passes(self):
        self.assertEqual(run_check(CLEAN), (0, "", ""))

    def test_each_fault_is_named(self):
        cases = [
            ("an include up a floor", "sysops/io.hpp", 6, '#include "installer/run.hpp"',
             "sysops/io.hpp:6: #include \"installer/run.hpp\": sysops may not include "
             "installer (sysops may include errors, text)"),
            ("a circle on one floor", "plan/plan.hpp", 4, '#include "reporting/out.hpp"',
             "plan/plan.hpp:4: #include \"reporting/out.hpp\": plan may not include reporting "
             "(plan may include sysops, errors, text)"),
            ("the bottom room", "text/hex.hpp", 3, '#include "errors/error.hpp"',
             "text/hex.hpp:3: #include \"errors/error.hpp\": text may not include errors "
             "(text may include only its own room)"),
            ("a system header above sysops", "installer/run.hpp", 5, "#include <spawn.h>",
             "installer/run.hpp:5: #include <spawn.h>: installer may include no system "
             "header but <sys/types.h>, <signal.h>; system calls belong in sysops"),
            ("a system header beside the entry's allowances", "entry/main.cpp", 6,
             "#include <fcntl.h>",
             "entry/main.cpp:6: #include <fcntl.h>: entry may include no system header but "
             "<csignal>, <unistd.h>; system calls belong in sysops"),
            ("a system header in a room without allowances", "plan/plan.hpp", 4,
             "#include <sys/stat.h>",
             "plan/plan.hpp:4: #include <sys/stat.h>: plan may include no system header; "
             "system calls belong in sysops"),
            ("the C signal API under its C++ name", "installer/run.hpp", 5,
             "#include <csignal>",
             "installer/run.hpp:5: #include <csignal>: installer may include no system "
             "header but <sys/types.h>, <signal.h>; system calls belong in sysops"),
            ("the crypto library outside security", "sysops/io.cpp", 6,
             "#include <openssl/evp.h>",
             "sysops/io.cpp:6: #include <openssl/evp.h>: sysops may include no system header "
             "but <*.h>, <sys/*.h>, <csignal>; system calls belong in sysops"),
            ("the test support outside a test", "plan/plan.hpp", 4,
             '#include "support/temp_dir.hpp"',
             "plan/plan.hpp:4: #include \"support/temp_dir.hpp\": plan may not include support "
             "(plan may include sysops, errors, text)"),
            ("a test reaching up", "installer/run_test.cpp", 6, '#include "entry/args.hpp"',
             "installer/run_test.cpp:6: #include \"entry/args.hpp\": a test in installer may "
             "not include entry (a test in installer may include reporting, security, plan, "
             "sysops, errors, text, support)"),
            ("an include without its room", "errors/error.hpp", 4, '#include "table.inc"',
             "errors/error.hpp:4: #include \"table.inc\": an include names its room's folder "
             "(\"errors/table.inc\")"),
            ("an include in a conditional block", "reporting/out.hpp", 4,
             "#if defined(__APPLE__)\n#include <spawn.h>\n#endif",
             "reporting/out.hpp:5: #include <spawn.h>: reporting may include no system header "
             "but <fcntl.h>; system calls belong in sysops"),
            ("a system header handed on by a sysops header", "plan/plan.hpp", 4,
             '#include "sysops/sig.hpp"',
             "plan/plan.hpp:4: #include \"sysops/sig.hpp\": hands on <signal.h> "
             "(sysops/sig.hpp:2): plan may include no system header; system calls belong in "
             "sysops"),
            ("one handed on through a second sysops header", "reporting/out.hpp", 4,
             '#include "sysops/wrap.hpp"',
             "reporting/out.hpp:4: #include \"sysops/wrap.hpp\": hands on <signal.h> "
             "(sysops/sig.hpp:2): reporting may include no system header but <fcntl.h>; "
             "system calls belong in sysops"),
            ("a C library call that reaches the system", "text/hex.hpp", 3,
             "inline void fail() { std::abort(); }",
             "text/hex.hpp:3: std::abort: text may use no C library call that reaches the "
             "system; system calls belong in sysops"),
            ("a standard stream", "plan/plan.hpp", 4, "inline FILE* out() { return stdout; }",
             "plan/plan.hpp:4: stdout: plan may use no C library call that reaches the "
             "system; system calls belong in sysops"),
            ("a call beside a room's allowed ones", "errors/check.hpp", 5,
             "inline void quit() { std::exit(1); }",
             "errors/check.hpp:5: std::exit: errors may use no C library call that reaches "
             "the system but fputs, stderr, abort; system calls belong in sysops"),
            ("a call of the global name", "installer/run.hpp", 5,
             'inline const char* home() { return ::getenv("HOME"); }',
             "installer/run.hpp:5: ::getenv: installer may use no C library call that "
             "reaches the system; system calls belong in sysops"),
            ("a name of two meanings, called as the C library's", "security/sha.cpp", 5,
             'void move() { std::rename("a", "b"); }',
             "security/sha.cpp:5: std::rename: security may use no C library call that "
             "reaches the system; system calls belong in sysops"),
        ]
        for what, name, line, include, message in cases:
            with self.subTest(what):
                files = dict(CLEAN)
                lines = files[name].splitlines()
                self.assertEqual(len(lines) + 1, line, "the fixture's line numbers moved")
                files[name] = files[name] + include + "\n"
                self.assertEqual(run_check(files),
                                 (1, f"velto-updater/src/{message}\n", "1 layer finding(s)\n"))

    def test_files_outside_the_rooms(self):
        cases = [
            ("a new room", "network/socket.cpp",
             "velto-updater/src/network/socket.cpp: network is no room of the table in "
             ".ci/check_layers.py"),
            ("a file beside the rooms", "loose.cpp",
             "velto-updater/src/loose.cpp: velto-updater/src is no room of the table in "
             ".ci/check_layers.py"),
        ]
        for what, name, message in cases:
            with self.subTest(what):
                files = dict(CLEAN, **{name: "#include <string>\n"})
                self.assertEqual(run_check(files), (1, message + "\n", "1 layer finding(s)\n"))

    def test_every_finding_is_listed(self):
        files = dict(CLEAN)
        files["text/hex.hpp"] += '#include "sysops/io.hpp"\n#include <unistd.h>\n'
        code, out, err = run_check(files)
        self.assertEqual((code, err), (1, "2 layer finding(s)\n"))
        self.assertEqual([line.split(": ")[0] for line in out.splitlines()],
                         ["velto-updater/src/text/hex.hpp:3", "velto-updater/src/text/hex.hpp:4"])

    def test_architecture_document_states_the_table(self):
        altered = TABLE.replace("| `plan` | `sysops`, ", "| `plan` | `reporting`, `sysops`, ")
        self.assertNotEqual(altered, TABLE)
        expected = ("ARCHITECTURE.md: its table of rooms is not the one in .ci/check_layers.py, "
                    "which reads:\n" + TABLE)
        for what, architecture, message in [
                ("altered", altered, expected),
                ("missing", None,
                 "ARCHITECTURE.md: missing; it states the table of .ci/check_layers.py\n")]:
            with self.subTest(what):
                self.assertEqual(run_check(CLEAN, architecture),
                                 (1, message, "1 layer finding(s)\n"))

    def test_the_repository_table_has_no_circles(self):
        # The table's own rule: a room may include only rooms on a floor below.
        sys.path.insert(0, str(CHECK.parent))
        try:
            import check_layers
        finally:
            sys.path.pop(0)
        self.assertEqual(check_layers.table_faults(), [])
        for room, includes, fault in [
                ("errors", ["text", "sysops"], "errors may include sysops, which is not below it"),
                ("reporting", ["plan", "sysops"],
                 "reporting may include plan, which is on its own floor")]:
            with self.subTest(room):
                saved = check_layers.ROOMS[room]["includes"]
                check_layers.ROOMS[room]["includes"] = includes
                try:
                    self.assertEqual(check_layers.table_faults(), [f"check_layers.py: {fault}"])
                finally:
                    check_layers.ROOMS[room]["includes"] = saved


if __name__ == "__main__":
    unittest.main()
