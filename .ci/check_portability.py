#!/usr/bin/env python3
"""Checks by name what no compiler here can: the helper runs on macOS 11 with
Apple's libc++, and the tests are to build and run on a Mac as they do here.

  velto-updater/src: no floating-point std::from_chars / std::to_chars, no
    std::format or <format>, no <=> on strings or string views (Apple's libc++
    lacks them or offers them only on later systems);
  velto-updater/src and velto-updater/tests (tests/fault aside, which is
    Linux-only): no call that only glibc or Linux has, but for the names a
    Linux-only source (PLATFORM_ALLOWED) needs.

Prints one line per finding, "file:line: what", and exits 1 if there is any.
"""
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
SRC = ROOT / "velto-updater" / "src"
TESTS = ROOT / "velto-updater" / "tests"
LINUX_ONLY_DIRS = [TESTS / "fault"]
# Sources built on Linux only (by file suffix, as CMakeLists.txt chooses
# them, or only off macOS, as the stand-in of the macOS swap), and the
# Linux-only names each may use.
PLATFORM_ALLOWED = {
    SRC / "sysops" / "file_descriptor_linux.cpp": {"syscall", "#include <sys/syscall.h"},
    SRC / "sysops" / "exchange_linux.cpp": {"renameat2"},
    TESTS / "stand_ins" / "rename_swap_stand_in.c": {"renameat2", "_GNU_SOURCE"},
    # The sample's faults, preloaded with LD_PRELOAD: built on Linux only.
    TESTS / "sample" / "sample_faults.c": {"_GNU_SOURCE", "fcntl64"},
}
# Linux-only programs the tests might start by name.
LINUX_PROGRAMS = re.compile(r'"(setpriv|runuser|nsenter|unshare|taskset|stdbuf|ldd)"')
SUFFIXES = {".cpp", ".hpp", ".h", ".c", ".inc"}

FORMAT = re.compile(r"#\s*include\s*<format>|\bstd::v?format(_to|_to_n)?\b|\bstd::print(ln)?\b|"
                    r"\bchars_format\b")
CHARCONV = re.compile(r"\b(from_chars|to_chars)\s*\(([^;]*)")
FLOAT_DECL = r"\b(?:long\s+)?(?:double|float)\s+(?:const\s+)?&?\s*{name}\b"
STRING_DECL = re.compile(
    r"\b(?:std::)?(?:string|string_view|basic_string|basic_string_view|u8string|u8string_view)\b"
    r"(?:<[^>;]*>)?\s*(?:const\s*)?&?\s*(\w+)\s*(?:[;,)={]|$)")
SPACESHIP = re.compile(r"([\w.\->\]\)\"]+)\s*<=>\s*([\w.\-\"(:]+)")

GLIBC_ONLY = re.compile(
    r"\b(pipe2|execvpe|dup3|accept4|setpriv|get_current_dir_name|memrchr|rawmemchr|mempcpy|"
    r"strchrnul|secure_getenv|getauxval|prctl|epoll_\w+|inotify_\w+|signalfd|eventfd|timerfd_\w+|"
    r"unshare|sendfile|splice|syscall|close_range|copy_file_range|renameat2|statx|memfd_create|"
    r"gettid|sysinfo|mallinfo2?|program_invocation_(?:short_)?name|O_PATH|O_TMPFILE|AT_EMPTY_PATH|"
    r"sigabbrev_np|sigdescr_np|strerrorname_np|strerrordesc_np|tgkill|pthread_\w+_np|"
    r"posix_spawn_file_actions_add(?!inherit_np)\w+_np|off64_t|ino64_t|stat64|fstat64|lstat64|lseek64|open64|fopen64|__GLIBC__|_GNU_SOURCE|"
    r"versionsort|qsort_r|ppoll|clone)\b|#\s*include\s*<(?:linux/|sys/(?:prctl|epoll|inotify|"
    r"signalfd|eventfd|timerfd|sysinfo|syscall|sendfile)\.h|features\.h|gnu/)|/proc/")


def sources(*dirs):
    for d in dirs:
        for path in sorted(d.rglob("*")):
            if path.suffix in SUFFIXES and path.is_file():
                yield path


def code_lines(path):
    """Lines with // comments and string literals blanked (but kept as "")."""
    for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
        line = re.sub(r'"(?:[^"\\]|\\.)*"', '""', line)
        line = re.sub(r"//.*", "", line)
        yield number, line


def check_src():
    findings = []
    files = list(sources(SRC))
    header_strings = set()
    for path in files:
        if path.suffix in {".hpp", ".h"}:
            for _, line in code_lines(path):
                header_strings.update(STRING_DECL.findall(line))
    for path in files:
        text = "\n".join(line for _, line in code_lines(path))
        string_names = header_strings | set(STRING_DECL.findall(text))
        rel = path.relative_to(ROOT)
        for number, line in code_lines(path):
            if FORMAT.search(line):
                findings.append(f"{rel}:{number}: std::format or chars_format: {line.strip()}")
            for call in CHARCONV.finditer(line):
                args = [a.strip() for a in call.group(2).split(",")]
                value = re.sub(r"^[&*(\s]+|[)\s]+$", "", args[2]) if len(args) > 2 else ""
                floating = (re.fullmatch(r"[\d.]+(e[-+]?\d+)?[fFlL]?", value) and "." in value) or (
                    value and re.search(FLOAT_DECL.format(name=re.escape(value.split(".")[-1])),
                                        text))
                if floating or len(args) > 3:
                    findings.append(f"{rel}:{number}: floating-point {call.group(1)}: "
                                    f"{line.strip()}")
            for match in SPACESHIP.finditer(line):
                for operand in match.groups():
                    name = re.split(r"\.|->", operand.rstrip(")"))[-1]
                    if (operand.startswith('"') or re.match(r"(std::)?string(_view)?\(", operand)
                            or (not operand.endswith(")") and name in string_names)):
                        findings.append(f"{rel}:{number}: <=> on a string: {line.strip()}")
                        break
    return findings


def check_glibc():
    findings = []
    for path in sources(SRC, TESTS):
        if any(d in path.parents for d in LINUX_ONLY_DIRS):
            continue
        rel = path.relative_to(ROOT)
        raw = path.read_text(encoding="utf-8").splitlines()
        allowed = PLATFORM_ALLOWED.get(path, set())
        for number, line in code_lines(path):
            matches = [m for m in GLIBC_ONLY.finditer(line) if m.group(0) not in allowed]
            match = (matches[0] if matches else None) or LINUX_PROGRAMS.search(raw[number - 1])
            if match:
                findings.append(f"{rel}:{number}: glibc- or Linux-only {match.group(0)}: "
                                f"{line.strip()}")
    return findings


def main():
    findings = check_src() + check_glibc()
    for finding in findings:
        print(finding)
    if findings:
        print(f"{len(findings)} portability finding(s)", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
