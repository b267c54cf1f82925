#!/usr/bin/env python3
"""Checks that the documentation in docs/ says what the helper does.

Subcommands, each one ctest test (see CMakeLists.txt beside this file):

  schemas       the JSON Schemas are valid Draft 2020-12 schemas; every example
                marked in docs/*.md validates against its schema; plans the
                helper accepts validate; plans it refuses for a reason a schema
                can express are rejected.
  man-page      the man page renders without warnings and shows every message
                of the catalogue in docs/integration.md byte for byte.
  helper        runs the built helper on the documented bad plans and commands
                and compares what it prints with what the docs say.
  e2e-plans     runs the end-to-end tests with VELTO_DUMP_PLANS_DIR set and
                checks every plan they gave the helper against the schema and
                against how the helper judged it.
  sketches      every C sketch in docs/*.md is a part of the sample in
                docs/examples, and the sketches of a doc compile together as C
                and as C++ with warnings as errors.
  try-by-hand   runs the README's "Try it by hand" as written and checks what
                it says to expect.
  sample-by-hand
                runs the README's "The sample by hand" as written and checks
                what it says to expect.
  claims        runs the demo with the built helper: its explanation of the
                swap follows its own trace, and the docs name the traced call
                for the exchange on Linux; the folder lock's time-out and the
                signals held back across the swap are stated as the helper
                behaves.
  release       the man page's footer and the changelog's first section carry
                the CMake project's version and release date.
  install       installs the build with --strip into a temporary prefix, and
                packs it with CPack: each tree holds a stripped binary (under
                the size limit), the man page, the docs, the README, the
                licence and the changelog, and every link in its Markdown
                files resolves inside the tree; the CPack archive is named for
                the project's version; in the release preset's build, the
                README's sizes of the binary hold.
  archive       the macOS release archive of scripts/pack-macos.sh: its entries
                (one folder, sorted, owners, modes and times fixed), its
                SHA256SUMS, its binary through scripts/check-macos-binaries.py,
                its man page and docs byte for byte as the install tree's, and
                every link in its Markdown files resolving inside it.

Exit status: 0 passed, 1 failed, 77 skipped (the reason is printed).
"""

import argparse
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

SKIP = 77

# ---------------------------------------------------------------------------
# Reading the docs


def read_text(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def marked_blocks(markdown, marker):
    """Fenced blocks preceded by the HTML comment `<!-- marker -->`, in order.

    Returns (line number, label, text) where label is what follows the marker
    and a colon, and text is the block's content without its last line feed
    (a fenced block cannot show that a file has no final line feed)."""
    pattern = re.compile(
        r"^<!-- " + re.escape(marker) + r"(?::\s*(?P<label>[^>]*?))?\s*-->\n"
        r"(?P<fence>```+)[^\n]*\n(?P<body>.*?)\n(?P=fence)\n",
        re.M | re.S,
    )
    found = []
    for m in pattern.finditer(markdown):
        line = markdown.count("\n", 0, m.start()) + 1
        found.append((line, (m.group("label") or "").strip(), m.group("body")))
    return found


def code_spans(cell):
    """The code spans of a Markdown table cell, by the CommonMark rules."""
    spans = []
    i = 0
    while i < len(cell):
        if cell[i] != "`":
            i += 1
            continue
        j = i
        while j < len(cell) and cell[j] == "`":
            j += 1
        fence = cell[i:j]
        end = cell.find(fence, j)
        while end != -1 and (
            (end + len(fence) < len(cell) and cell[end + len(fence)] == "`")
        ):
            end = cell.find(fence, end + len(fence) + 1)
        if end == -1:
            i = j
            continue
        content = cell[j:end]
        if len(content) >= 2 and content[0] == " " and content[-1] == " " and content.strip(" "):
            content = content[1:-1]
        spans.append(content)
        i = end + len(fence)
    return spans


def marked_table(markdown, marker):
    """Rows of the table right after `<!-- marker -->` (header and rule skipped)."""
    m = re.search(r"^<!-- " + re.escape(marker) + r" -->\n((?:\|.*\n)+)", markdown, re.M)
    if not m:
        raise AssertionError(f"no table marked <!-- {marker} -->")
    rows = []
    for line in m.group(1).splitlines()[2:]:
        cells = split_row(line)
        rows.append(cells)
    return rows


def split_row(line):
    """Splits a table row at the pipes that are outside code spans."""
    cells, cell, i, in_code = [], "", 0, None
    body = line.strip()[1:-1] if line.strip().endswith("|") else line.strip()[1:]
    while i < len(body):
        c = body[i]
        if c == "`":
            j = i
            while j < len(body) and body[j] == "`":
                j += 1
            run = body[i:j]
            if in_code is None:
                in_code = run
            elif run == in_code:
                in_code = None
            cell += run
            i = j
            continue
        if c == "|" and in_code is None:
            cells.append(cell.strip())
            cell = ""
        else:
            cell += c
        i += 1
    cells.append(cell.strip())
    return cells


def cell_text(cell):
    """The one code span of a cell, or "" for the cell *(empty)*."""
    if cell == "*(empty)*":
        return ""
    spans = code_spans(cell)
    if len(spans) != 1:
        raise AssertionError(f"expected one code span in table cell {cell!r}")
    return spans[0]


# ---------------------------------------------------------------------------
# Schemas


class Schemas:
    def __init__(self, docs_dir):
        import jsonschema

        self.jsonschema = jsonschema
        self.plan = json.loads(read_text(os.path.join(docs_dir, "install-plan.schema.json")))
        self.result = json.loads(read_text(os.path.join(docs_dir, "result-file.schema.json")))
        cls = jsonschema.Draft202012Validator
        cls.check_schema(self.plan)
        cls.check_schema(self.result)
        self.plan_validator = cls(self.plan)
        self.result_validator = cls(self.result)
        # The two forms on their own, so that errors point at members.
        forms = {}
        for form in ("objectForm", "arrayForm"):
            sub = {"$schema": self.plan["$schema"], "$defs": self.plan["$defs"],
                   "$ref": f"#/$defs/{form}"}
            forms[form] = cls(sub)
        self.forms = forms

    def plan_errors(self, document):
        return list(self.plan_validator.iter_errors(document))

    def result_errors(self, document):
        return list(self.result_validator.iter_errors(document))

    def member_errors(self, document):
        """Names of the plan members the schema finds fault with; "" for the
        document itself (not an object or array, missing members, length)."""
        names = ORDER
        if isinstance(document, dict):
            validator = self.forms["objectForm"]
        elif isinstance(document, list):
            validator = self.forms["arrayForm"]
        else:
            return {""}
        faults = set()
        for error in validator.iter_errors(document):
            path = list(error.absolute_path)
            if not path:
                faults.add("")
            elif isinstance(path[0], int):
                faults.add(names[path[0]] if path[0] < len(names) else "")
            else:
                faults.add(path[0])
        return faults


def loads_strict(text):
    """JSON as the helper reads it, as far as Python can: duplicate members
    refused. Returns (document, None) or (None, reason)."""

    def no_duplicates(pairs):
        seen = set()
        for key, _ in pairs:
            if key in seen:
                raise ValueError(f"duplicate member {key!r}")
            seen.add(key)
        return dict(pairs)

    try:
        return json.loads(text, object_pairs_hook=no_duplicates), None
    except ValueError as e:
        return None, str(e)


def describe(errors):
    return "; ".join(f"{'/'.join(map(str, e.absolute_path)) or '(document)'}: {e.message}"
                     for e in errors)


# The valid plan that the end-to-end tests start from
# (tests/support/plan_writer.cpp reads the same file), paths included.
PLAN_FIXTURE = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "fixtures",
                            "install-plan.json")


def default_plan():
    with open(PLAN_FIXTURE, encoding="utf-8") as f:
        return json.load(f)


ORDER = list(default_plan().keys())

MISSING = object()


def with_member(name, value):
    plan = default_plan()
    if value is MISSING:
        del plan[name]
    else:
        plan[name] = value
    return plan


def as_array(plan):
    return [plan[name] for name in ORDER]


# Plans the helper decodes and accepts in validation.
ACCEPTED = [
    ("default plan", default_plan()),
    ("array form", as_array(default_plan())),
    ("installerArgs absent", with_member("installerArgs", MISSING)),
    ("installerArgs with strings", with_member("installerArgs", ["/S", "--quiet"])),
    ("channel object form", with_member("channel", {"stable": None})),
    ("assetKind object form", with_member("assetKind", {"macos_app_zip": None})),
    ("assetKind windows_inno", with_member("assetKind", "windows_inno")),
    ("assetKind linux_managed_tar", with_member("assetKind", "linux_managed_tar")),
    ("unknown member skipped", dict(default_plan(), note=[1, {"a": None}])),
    ("case-variant name is an unknown member", dict(default_plan(), AppId="velto")),
    ("relaunch true", with_member("relaunch", True)),
    ("largest parentPid", with_member("parentPid", 4294967295)),
    ("parentPid of a process", with_member("parentPid", 4242)),
    ("installRoot with trailing separator", with_member("installRoot", "/Applications/Velto.app/")),
    ("installRoot with two trailing separators", with_member("installRoot", "/Applications/Velto.app//")),
    ("installRoot bare name", with_member("installRoot", "Velto.app")),
    ("installRoot other bundle name", with_member("installRoot", "/Applications/Velto Beta.app")),
    ("installRoot with more dots", with_member("installRoot", "My.Velto.app")),
    ("relative resultPath", with_member("resultPath", "update-result.json")),
    ("empty executablePath", with_member("executablePath", "")),
    ("pre-release versions",
     dict(default_plan(), fromVersion="1.2.3-beta.2", toVersion="1.2.3-beta.11")),
    ("build metadata with leading zeros", dict(default_plan(), fromVersion="1.2.3+5",
                                               toVersion="1.2.3+05")),
    ("largest version number", with_member("toVersion", "18446744073709551615.0.0")),
    ("non-ASCII path", with_member("packagePath", "/Users/zoë/Velto.zip")),
]

# Plans the helper refuses, for reasons a schema can express.
REFUSED = [
    ("not an object or array", "plan"),
    ("empty object", {}),
    ("short array form", as_array(default_plan())[:12]),
    ("array form without resultPath", as_array(default_plan())[:13]),
    ("array form with fifteen values", as_array(default_plan()) + [None]),
    ("schemaVersion as a string", with_member("schemaVersion", "1")),
    ("schemaVersion 2", with_member("schemaVersion", 2)),
    ("schemaVersion 0", with_member("schemaVersion", 0)),
    ("schemaVersion fractional", with_member("schemaVersion", 1.5)),
    ("parentPid negative", with_member("parentPid", -1)),
    ("parentPid above u32", with_member("parentPid", 4294967296)),
    ("parentPid as a string", with_member("parentPid", "4242")),
    ("appId lower case", with_member("appId", "velto")),
    ("appId with a space", with_member("appId", "Velto ")),
    ("appId not a string", with_member("appId", 1)),
    ("fromVersion with v", with_member("fromVersion", "v1.2.3")),
    ("toVersion too short", with_member("toVersion", "1.2")),
    ("toVersion with a trailing space", with_member("toVersion", "1.2.3 ")),
    ("toVersion with a trailing line feed", with_member("toVersion", "1.2.3\n")),
    ("empty version", with_member("toVersion", "")),
    ("leading zero", with_member("toVersion", "1.02.3")),
    ("leading zero in pre-release", with_member("toVersion", "1.2.3-01")),
    ("empty pre-release", with_member("toVersion", "1.2.3-")),
    ("empty build metadata", with_member("toVersion", "1.2.3+")),
    ("empty pre-release segment", with_member("toVersion", "1.2.3-a..b")),
    ("bad pre-release character", with_member("toVersion", "1.2.3-beta!")),
    ("channel beta", with_member("channel", "beta")),
    ("channel object with a value", with_member("channel", {"stable": 0})),
    ("channel empty object", with_member("channel", {})),
    ("channel object with two members", with_member("channel", {"stable": None, "x": None})),
    ("assetKind upper case", with_member("assetKind", "MACOS_APP_ZIP")),
    ("assetKind null", with_member("assetKind", None)),
    ("packagePath not a string", with_member("packagePath", 7)),
    ("packagePath empty", with_member("packagePath", "")),
    ("packagePath with NUL", with_member("packagePath", "/tmp/a\u0000b.zip")),
    ("packageSha256 upper case", with_member("packageSha256", "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855")),
    ("packageSha256 with prefix", with_member("packageSha256", "sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855")),
    ("packageSha256 empty", with_member("packageSha256", "")),
    ("installRoot Velto.APP", with_member("installRoot", "/Applications/Velto.APP")),
    ("installRoot without extension", with_member("installRoot", "/Applications/Velto")),
    ("installRoot .app", with_member("installRoot", "/Applications/.app")),
    ("installRoot Velto.app.zip", with_member("installRoot", "/Applications/Velto.app.zip")),
    ("installRoot root", with_member("installRoot", "/")),
    # Accepted by the helper, but the swap's rename of a path ending in "."
    # always fails (EBUSY): the schema refuses what can never be installed.
    ("installRoot with trailing dot", with_member("installRoot", "/Applications/Velto.app/.")),
    ("installRoot with trailing dot and separator", with_member("installRoot", "/Applications/Velto.app/./")),
    ("installRoot with dot then dot", with_member("installRoot", "/Applications/Velto.app/./.")),
    ("installRoot parent reference", with_member("installRoot", "/Applications/Velto.app/..")),
    ("installRoot ending in line feed", with_member("installRoot", "/Applications/Velto.app\n")),
    ("relaunch as a string", with_member("relaunch", "true")),
    ("installerArgs null", with_member("installerArgs", None)),
    ("installerArgs with a number", with_member("installerArgs", [1])),
    ("resultPath empty", with_member("resultPath", "")),
] + [(f"{name} missing", with_member(name, MISSING)) for name in ORDER if name != "installerArgs"]


def check_result_layout(text):
    """The byte layout of a result file; returns a list of faults."""
    faults = []
    lines = text.split("\n")
    if len(lines) != 8:
        faults.append(f"{len(lines)} lines instead of 8")
        return faults
    string = r'"(?:[^"\\\x00-\x1f]|\\["\\bfnrt]|\\u00[0-1][0-9a-f])*"'
    expected = [
        r"\{",
        r'  "schemaVersion": 1,',
        r'  "appId": ' + string + ",",
        r'  "fromVersion": ' + string + ",",
        r'  "toVersion": ' + string + ",",
        r'  "success": (?:true|false),',
        r'  "error": (?:null|' + string + ")",
        r"\}",
    ]
    for number, (line, pattern) in enumerate(zip(lines, expected), start=1):
        if not re.fullmatch(pattern, line):
            faults.append(f"line {number} {line!r} is not laid out as the helper writes it")
    return faults


def cmd_schemas(args):
    try:
        schemas = Schemas(args.docs)
    except ImportError as e:
        print(f"skipped: the Python package jsonschema is not installed for {sys.executable} ({e})")
        return SKIP
    failures = []
    checked = 0

    # 1. The examples in the docs.
    for name in sorted(os.listdir(args.docs)):
        if not name.endswith(".md"):
            continue
        markdown = read_text(os.path.join(args.docs, name))
        for line, label, body in marked_blocks(markdown, "example"):
            where = f"{name}:{line} ({label})"
            document, problem = loads_strict(body)
            if problem:
                failures.append(f"{where}: not JSON the helper reads: {problem}")
                continue
            if label == "install-plan":
                errors = schemas.plan_errors(document)
            elif label == "result-file":
                errors = schemas.result_errors(document)
                for fault in check_result_layout(body):
                    failures.append(f"{where}: {fault}")
            else:
                failures.append(f"{where}: unknown example label {label!r}")
                continue
            checked += 1
            if errors:
                failures.append(f"{where}: rejected by the schema: {describe(errors)}")

    # 2. Plans the helper accepts, and plans it refuses.
    for name, plan in ACCEPTED:
        checked += 1
        errors = schemas.plan_errors(plan)
        if errors:
            failures.append(f"accepted plan '{name}' is rejected by the schema: {describe(errors)}")
    for name, plan in REFUSED:
        checked += 1
        if not schemas.plan_errors(plan):
            failures.append(f"refused plan '{name}' is accepted by the schema: {json.dumps(plan)}")

    # 3. The documented bad plans are no valid plans either.
    markdown = read_text(os.path.join(args.docs, "install-plan.md"))
    for row in marked_table(markdown, "decode-errors"):
        text = cell_text(row[0])
        checked += 1
        document, problem = loads_strict(text)
        if problem is None and not schemas.plan_errors(document):
            failures.append(f"documented bad plan {text!r} is accepted by the schema")

    # 4. Result records: success with an error, or a failure without one, are rejected.
    good = {"schemaVersion": 1, "appId": "Velto", "fromVersion": "1.4.0",
            "toVersion": "1.5.0", "success": True, "error": None}
    bad_results = [
        dict(good, error="update installation failed: x"),
        dict(good, success=False),
        dict(good, success=False, error="failed to parse update JSON: x at line 1 column 0"),
        dict(good, schemaVersion=2),
        {k: v for k, v in good.items() if k != "error"},
        dict(good, extra=1),
    ]
    for record in bad_results:
        checked += 1
        if not schemas.result_errors(record):
            failures.append(f"impossible result record accepted by the schema: {json.dumps(record)}")

    # 5. The judge of end-to-end runs (e2e-plans) on runs whose verdict is known.
    prefix = "update installation failed: "
    known_runs = [
        (default_plan(), 0, "", True),
        (with_member("schemaVersion", 2), 0, "", False),
        ("{}", 1, "failed to parse update JSON: missing field `schemaVersion` at line 1 column 2\n", True),
        (default_plan(), 1, "failed to parse update JSON: trailing characters at line 3 column 1\n", False),
        (with_member("schemaVersion", 2), 1, prefix + "unsupported install plan schema version 2\n", True),
        (default_plan(), 1, prefix + "unsupported install plan schema version 2\n", False),
        (with_member("packagePath", ""), 1, prefix + "update package does not exist: \n", True),
        (with_member("appId", "velto"), 1, prefix + "update package does not exist: x\n", False),
        (with_member("parentPid", -1), 1, prefix + "timed out waiting for parent process 1 to exit\n", True),
    ]
    for plan, code, err, agrees in known_runs:
        checked += 1
        text = plan if isinstance(plan, str) else json.dumps(plan)
        rule, fault = judge_run(schemas, text.encode("utf-8"), code, err)
        if (fault is None) != agrees:
            failures.append(f"the judge of end-to-end runs ({rule}) is wrong about exit {code}, "
                            f"{err!r} for {text}: {fault}")

    return report(failures, checked, "documents and plans")


# ---------------------------------------------------------------------------
# Man page


def catalogue(docs_dir):
    """Every message template of docs/integration.md, by stage."""
    markdown = read_text(os.path.join(docs_dir, "integration.md"))
    entries = []
    for _, stage, body in marked_blocks(markdown, "catalogue"):
        for line in body.splitlines():
            entries.append((stage, line))
    if not entries:
        raise AssertionError("docs/integration.md has no marked catalogue")
    return entries


def template_regex(template):
    parts = template.split("{}")
    return re.compile(r"(?:^|\s)" + r"\S.*?".join(re.escape(p) for p in parts) + r"\s*$", re.M)


# Typographic forms of "-", "`" and "'", as some formatters print them. The
# page is rendered with these so that a message written with a plain "-", "`"
# or "'" instead of \-, \(ga or \(aq no longer matches byte for byte.
TYPOGRAPHIC = [".char - \\[u2010]", ".char ` \\[u2018]", ".char ' \\[u2019]"]


def render_man_page(groff, page):
    """The page as plain text, wide enough that no message is broken or stretched."""
    lines = read_text(page).split("\n")
    th = next(i for i, line in enumerate(lines) if line.startswith(".TH "))
    source = "\n".join(lines[: th + 1] + TYPOGRAPHIC + lines[th + 1 :])
    return subprocess.run(
        [groff, "-man", "-Tutf8", "-P-cbou", "-rLL=1000n"], input=source,
        capture_output=True, text=True, encoding="utf-8", errors="replace",
    ).stdout


def cmd_man_page(args):
    groff = shutil.which("groff")
    if not groff:
        print("skipped: groff is not installed (apt-get install groff)")
        return SKIP
    page = os.path.join(args.docs, "velto-update-helper.1")
    failures = []
    lint = subprocess.run([groff, "-man", "-Tutf8", "-ww", "-z", page],
                          capture_output=True, text=True)
    if lint.returncode != 0 or lint.stderr:
        failures.append(f"groff warns about the man page:\n{lint.stderr}")
    rendered = render_man_page(groff, page)
    entries = catalogue(args.docs)
    for stage, template in entries:
        if not template_regex(template).search(rendered):
            failures.append(f"man page does not show the {stage} message: {template}")
    return report(failures, len(entries), "catalogue messages")


# ---------------------------------------------------------------------------
# The built helper against the docs


def run_helper(helper, plan_bytes, cwd):
    plan = os.path.join(cwd, "plan.json")
    with open(plan, "wb") as f:
        f.write(plan_bytes)
    r = subprocess.run([helper, "--plan", plan], cwd=cwd, capture_output=True,
                       stdin=subprocess.DEVNULL)
    return r.returncode, r.stdout.decode("utf-8", "replace"), r.stderr.decode("utf-8", "replace")


def man_examples(page):
    """Commands ("$ " lines) of the man page's EXAMPLES, with the lines after each."""
    groff = shutil.which("groff")
    if not groff:
        return None
    rendered = render_man_page(groff, page)
    section = rendered.split("\nEXAMPLES\n", 1)[1].split("\nSEE ALSO\n", 1)[0]
    examples, current = [], None
    for line in section.splitlines():
        stripped = line.strip()
        if stripped.startswith("$ "):
            current = [stripped[2:], []]
            examples.append(current)
        elif current is not None and stripped and line.startswith(" " * 7):
            current[1].append(stripped)
        else:
            current = None
    return examples


def cmd_helper(args):
    failures = []
    checked = 0
    markdown = read_text(os.path.join(args.docs, "install-plan.md"))
    with tempfile.TemporaryDirectory(prefix="velto-docs-") as scratch:
        # Documented decoding errors: exact line, status 1, nothing on stdout.
        for row in marked_table(markdown, "decode-errors"):
            plan, printed = cell_text(row[0]), cell_text(row[1])
            code, out, err = run_helper(args.helper, plan.encode("utf-8"), scratch)
            checked += 1
            if (code, out, err) != (1, "", printed + "\n"):
                failures.append(f"plan {plan!r}: documented {printed!r}, "
                                f"the helper exited {code} printing {err!r}")

        # Documented version errors and version order, through a whole plan
        # without a package: a version the helper accepts gets as far as the
        # package check.
        package = os.path.join(scratch, "no-such-package.zip")
        def plan_with(**members):
            plan = dict(default_plan(), packagePath=package,
                        resultPath=os.path.join(scratch, "result.json"), **members)
            return json.dumps(plan).encode("utf-8")
        for row in marked_table(markdown, "version-errors"):
            version, printed = cell_text(row[1]), cell_text(row[2])
            code, _, err = run_helper(args.helper, plan_with(fromVersion=version), scratch)
            checked += 1
            expected = "failed to parse semantic version: " + printed + "\n"
            if (code, err) != (1, expected):
                failures.append(f"fromVersion {version!r}: documented {expected!r}, "
                                f"the helper exited {code} printing {err!r}")
        for row in marked_table(markdown, "version-order"):
            old, new, accepted = row[0], row[1], row[2]
            code, _, err = run_helper(args.helper, plan_with(fromVersion=old, toVersion=new), scratch)
            checked += 1
            refused = ("update installation failed: refusing downgrade or same-version "
                       f"install from {old} to {new}\n")
            missing = f"update installation failed: update package does not exist: {package}\n"
            expected = missing if accepted == "yes" else refused
            if (code, err) != (1, expected):
                failures.append(f"from {old} to {new}: documented {accepted!r}, "
                                f"the helper exited {code} printing {err!r}")

        # The man page's examples, run by the shell with the helper on PATH.
        examples = man_examples(os.path.join(args.docs, "velto-update-helper.1"))
        if examples is None:
            print("note: groff is not installed; the man page's examples were not run")
        else:
            env = dict(os.environ, PATH=os.path.dirname(args.helper) + os.pathsep
                       + os.environ.get("PATH", ""))
            for command, lines in examples:
                r = subprocess.run(["/bin/sh", "-c", command], cwd=scratch, env=env,
                                   capture_output=True, text=True, stdin=subprocess.DEVNULL)
                checked += 1
                shown = (r.stderr + r.stdout).splitlines()
                if shown != lines:
                    failures.append(f"man page example `{command}` shows {lines!r}, "
                                    f"running it printed {shown!r}")
    return report(failures, checked, "documented outcomes")


# ---------------------------------------------------------------------------
# Plans of the end-to-end tests

# Where the helper is when it prints a line, by how the line begins.
DECODED_PREFIX = "failed to parse update JSON: "
# Decoding errors about things JSON Schema cannot see once Python has parsed
# the text (duplicates are refused by loads_strict, floats such as 1.0 are
# integers to JSON Schema, lone surrogates are accepted by Python).
DECODE_UNSEEN = ("floating point `", "invalid unicode code point",
                 "lone leading surrogate in hex escape", "unexpected end of hex escape")
VALIDATION = [
    ("update installation failed: unsupported install plan schema version ", {"schemaVersion"}),
    ("update installation failed: install plan app_id ", {"appId"}),
    ("failed to parse semantic version: ", {"fromVersion", "toVersion"}),
]
# Lines that only a plan past validation can give.
PAST_VALIDATION = (
    "update installation failed: refusing downgrade or same-version install from ",
    "update installation failed: update package does not exist: ",
    "downloaded package hash mismatch: ",
    "update installation failed: Windows Inno installation is only supported on Windows",
    "update installation failed: Linux managed tar installation is only supported on Linux",
    "update installation failed: macOS install root is not an app bundle: ",
    "update installation failed: failed to run ditto: ",
    "update installation failed: ditto exited with status ",
    "update installation failed: updated macOS bundle is missing executable: ",
    "update installation failed: failed to move update into place: ",
    "update installation failed: failed to run open: ",
    "update installation failed: open exited with status ",
)
# Members that only the stages after validation judge.
LATE_MEMBERS = {"packagePath", "packageSha256", "installRoot", "resultPath"}


def judge_run(schemas, plan_bytes, exit_code, stderr):
    """None when the schema agrees with the helper's verdict on the plan, else why not.
    Also returns the rule applied."""
    try:
        text = plan_bytes.decode("utf-8")
    except UnicodeDecodeError:
        text = None
    document, problem = (None, "not UTF-8") if text is None else loads_strict(text)
    faults = schemas.member_errors(document) if problem is None else {"(not JSON)"}
    if exit_code == 0:
        return ("accepted", None if not faults else f"the helper succeeded; the schema objects to {sorted(faults)}")
    if stderr.startswith(DECODED_PREFIX):
        if "duplicate field `" in stderr or any(s in stderr for s in DECODE_UNSEEN):
            return ("not judged", None)
        return ("decoding", None if faults else "the helper refused to decode it; the schema accepts it")
    for prefix, members in VALIDATION:
        if stderr.startswith(prefix):
            if " exceeds " in stderr:  # numbers above 64 bits: beyond the schema
                return ("not judged", None)
            return ("validation", None if faults & members
                    else f"the helper refused {sorted(members)}; the schema does not")
    if stderr.startswith(PAST_VALIDATION):
        early = faults - LATE_MEMBERS
        return ("past validation", None if not early
                else f"the helper accepted it in validation; the schema objects to {sorted(early)}")
    return ("not judged", None)


def cmd_e2e_plans(args):
    try:
        schemas = Schemas(args.docs)
    except ImportError as e:
        print(f"skipped: the Python package jsonschema is not installed for {sys.executable} ({e})")
        return SKIP
    with tempfile.TemporaryDirectory(prefix="velto-e2e-plans-") as dump:
        env = dict(os.environ, VELTO_DUMP_PLANS_DIR=dump)
        # Failing end-to-end tests are reported by their own ctest entries;
        # here only the plans count.
        subprocess.run([args.e2e], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       stdin=subprocess.DEVNULL)
        runs = sorted(n for n in os.listdir(dump) if n.endswith(".outcome"))
        if not runs:
            print("skipped: the end-to-end tests dumped no runs of the helper "
                  "(tests/support/process.cpp does not call dump_helper_run)")
            return SKIP
        failures, tally = [], {}
        for name in runs:
            base = os.path.join(dump, name[: -len(".outcome")])
            with open(base + ".outcome", "rb") as f:
                first, _, err = f.read().partition(b"\n")
            if not os.path.exists(base + ".plan"):
                tally["no plan file"] = tally.get("no plan file", 0) + 1
                continue
            with open(base + ".plan", "rb") as f:
                plan = f.read()
            rule, fault = judge_run(schemas, plan, int(first), err.decode("utf-8", "replace"))
            tally[rule] = tally.get(rule, 0) + 1
            if fault:
                failures.append(f"{fault}\n  plan: {plan[:400]!r}\n  printed: {err!r}")
        print("runs by verdict: " + ", ".join(f"{k} {v}" for k, v in sorted(tally.items())))
        return report(failures, len(runs), "end-to-end runs")


# ---------------------------------------------------------------------------
# The C sketches of the docs

WARNINGS = ["-Wall", "-Wextra", "-Wpedantic", "-Werror"]


def c_blocks(markdown):
    """The fenced ```c blocks, in order."""
    return re.findall(r"^```c\n(.*?)^```\n", markdown, re.M | re.S)


def cmd_sketches(args):
    """Every C sketch of a doc is a part of the sample, word for word, and the
    sketches of each doc compile together, in order, as C and as C++."""
    failures, checked = [], 0
    sample = read_text(os.path.join(args.docs, "examples", "velto_update_sample.c"))
    with tempfile.TemporaryDirectory(prefix="velto-sketches-") as scratch:
        for name in sorted(os.listdir(args.docs)):
            if not name.endswith(".md"):
                continue
            blocks = c_blocks(read_text(os.path.join(args.docs, name)))
            if not blocks:
                continue
            for block in blocks:
                checked += 1
                if block not in sample:
                    first = block.strip().splitlines()[0]
                    failures.append(f"{name}: the sketch beginning {first!r} is not a part of "
                                    "examples/velto_update_sample.c")
            source = os.path.join(scratch, name + ".c")
            with open(source, "w", encoding="utf-8") as f:
                f.write("\n".join(blocks))
            # The sketches are excerpts: functions that nothing in them calls.
            for compiler, flags in ((args.cc, ["-x", "c", "-std=c11"]),
                                    (args.cxx, ["-x", "c++", "-std=c++20"])):
                checked += 1
                r = subprocess.run([compiler, *flags, *WARNINGS, "-Wno-unused-function",
                                    "-fsyntax-only", source], capture_output=True, text=True)
                if r.returncode != 0:
                    failures.append(f"{name}: the sketches do not compile with {compiler} "
                                    f"{' '.join(flags)}:\n{r.stderr}")
    if checked == 0:
        failures.append("no C sketches found in the docs")
    return report(failures, checked, "sketch checks")


# ---------------------------------------------------------------------------
# The README's recipes by hand

WRITTEN_HELPER = '"$repo/build/release/velto-updater/velto-update-helper"'


def readme_recipe(docs_dir, title, scratch_name):
    """The one sh block of the README's section `title`, made to run in a
    scratch folder: `try=<scratch_name>;` becomes `try=<scratch folder>;`.
    Returns (script, None) or (None, fault)."""
    readme = read_text(os.path.join(docs_dir, os.pardir, "README.md"))
    section = re.search(r"^## " + re.escape(title) + r"\n(.*?)^## ", readme, re.M | re.S)
    if not section:
        return None, f"README.md has no section \"{title}\""
    blocks = re.findall(r"^```sh\n(.*?)^```\n", section.group(1), re.M | re.S)
    if len(blocks) != 1:
        return None, f"\"{title}\" has {len(blocks)} sh blocks, not one"
    script = blocks[0]
    if f"try={scratch_name};" not in script or WRITTEN_HELPER not in script:
        return None, f"the commands of \"{title}\" no longer name {scratch_name} and the release helper"
    return script, None


def run_recipe(script, scratch_name, try_dir, helper, docs_dir, env=None):
    script = script.replace(f"try={scratch_name};", f"try={shlex.quote(try_dir)};")
    script = script.replace(WRITTEN_HELPER, shlex.quote(os.path.abspath(helper)))
    repo = os.path.abspath(os.path.join(docs_dir, os.pardir))
    return subprocess.run(["bash", "-c", script], cwd=repo, capture_output=True, text=True,
                          env=env, stdin=subprocess.DEVNULL)


def installed_velto_prints(try_dir, version):
    velto = os.path.join(try_dir, "Applications/Velto.app/Contents/MacOS/velto")
    ran = subprocess.run([velto], capture_output=True, text=True) \
        if os.access(velto, os.X_OK) else None
    return ran is not None and ran.stdout == f"Velto {version}\n"


def tool_variables(tools_dir):
    """The VELTO_ variables the stand-in tools and the probe read."""
    names = set()
    for name in os.listdir(tools_dir):
        names |= set(re.findall(r"\bVELTO_[A-Z_]+\b", read_text(os.path.join(tools_dir, name))))
    return names


def cmd_try_by_hand(args):
    """The README's "Try it by hand" commands, run as written (in a scratch
    folder, with the built helper), do what the README says to expect; and
    the README names every variable the stand-in tools read."""
    script, fault = readme_recipe(args.docs, "Try it by hand", "/tmp/velto-try")
    if fault:
        return report([fault], 0, "steps")
    failures = []
    with tempfile.TemporaryDirectory(prefix="velto-try-") as scratch:
        try_dir = os.path.join(scratch, "velto try")
        r = run_recipe(script, "/tmp/velto-try", try_dir, args.helper, args.docs)
        if r.stdout != "exit status 0\n" or r.stderr != "":
            failures.append(f"expected only 'exit status 0', got stdout {r.stdout!r}, "
                            f"stderr {r.stderr!r}")
        if not installed_velto_prints(try_dir, "1.5.0"):
            failures.append("the installed velto does not print 'Velto 1.5.0'")
        beside = sorted(os.listdir(os.path.join(try_dir, "Applications")))
        if beside != [".velto-update.lock", "Velto.app"]:
            failures.append(f"beside the bundle: {beside}, not only Velto.app and the lock file")
        result_path = os.path.join(try_dir, "result.json")
        result = read_text(result_path) if os.path.exists(result_path) else ""
        if '"success": true' not in result or '"error": null' not in result \
                or result.count("\n") != 7:
            failures.append(f"the result file is not the eight-line success: {result!r}")
        log_path = os.path.join(try_dir, "tools.log")
        log = read_text(log_path) if os.path.exists(log_path) else ""
        package = os.path.join(try_dir, "Velto-1.5.0.zip")
        unpack = os.path.join(try_dir, "Applications", ".velto-update-unpack")
        if log != f"ditto\t-xk\t{package}\t{unpack}\n":
            failures.append(f"the stand-ins recorded {log!r}, not the one ditto call")
    readme = read_text(os.path.join(args.docs, os.pardir, "README.md"))
    tools = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "tools")
    for name in sorted(tool_variables(tools)):
        if f"`{name}`" not in readme:
            failures.append(f"the stand-in tools read {name}, which README.md does not name")
    return report(failures, 6, "steps of \"Try it by hand\"")


def cmd_sample_by_hand(args):
    """The README's "The sample by hand", run as written with the built helper
    and a C compiler: the sample stages the update, the helper installs it,
    and the sample's next start reads and removes the result."""
    script, fault = readme_recipe(args.docs, "The sample by hand", "/tmp/velto-sample")
    if fault:
        return report([fault], 0, "steps")
    failures = []
    with tempfile.TemporaryDirectory(prefix="velto-sample-") as scratch:
        try_dir = os.path.join(scratch, "velto sample")
        env = dict(os.environ, CC=args.cc)
        r = run_recipe(script, "/tmp/velto-sample", try_dir, args.helper, args.docs, env)
        expected = "install: exit status 0\nupdate from 1.4.0 to 1.5.0: installed\n"
        if r.stdout != expected or r.stderr != "":
            failures.append(f"expected {expected!r}, got stdout {r.stdout!r}, "
                            f"stderr {r.stderr!r}")
        if not installed_velto_prints(try_dir, "1.5.0"):
            failures.append("the installed velto does not print 'Velto 1.5.0'")
        update = os.path.join(try_dir, "update")
        left = sorted(os.listdir(update)) if os.path.isdir(update) else None
        if left != []:
            failures.append(f"the update folder holds {left}, not nothing")
        sample = os.path.join(try_dir, "velto_update_sample")
        again = subprocess.run([sample, "next-start", update], capture_output=True, text=True,
                               stdin=subprocess.DEVNULL) if os.access(sample, os.X_OK) else None
        if again is None or (again.returncode, again.stdout) != (0, "no update pending\n"):
            failures.append("the sample started once more does not print 'no update pending'")
    return report(failures, 4, "steps of \"The sample by hand\"")


# ---------------------------------------------------------------------------
# Claims about what the helper does, against what it does


DEMO_CALL = re.compile(r'^(rename|renameat2?)\((?:[^,]*, )?"([^"]*)", (?:[^,]*, )?"([^"]*)"'
                       r'(?:, ([A-Z_]+))?\) = (.*)$')
DEMO_STEP = re.compile(r"^\d+\. (renamed (\S+) to (\S+)|exchanged (\S+) and (\S+) in one call"
                       r" \((\w+) with (\w+)\)|tried to exchange (\S+) and (\S+)|failed to rename"
                       r" (\S+) to (\S+))")


def demo_swap(stdout):
    """The traced renames of the demo's swap, and the steps its explanation
    names, each as (kind, source, target[, call, flag])."""
    section = stdout.split("\n== the swap\n", 1)[-1].split("\n== after the update\n", 1)[0]
    traced, steps = [], []
    for line in section.splitlines():
        line = line.strip()
        m = DEMO_CALL.match(line)
        if m:
            name, source, target, flag, outcome = m.groups()
            if flag == "RENAME_EXCHANGE" and outcome == "0":
                traced.append(("exchange", source, target, name, flag))
            elif flag == "RENAME_EXCHANGE":
                traced.append(("no exchange", source, target))
            else:
                traced.append(("rename" if outcome == "0" else "failed", source, target))
            continue
        m = DEMO_STEP.match(line)
        if m and m.group(2):
            steps.append(("rename", m.group(2), m.group(3)))
        elif m and m.group(4):
            steps.append(("exchange", m.group(4), m.group(5), m.group(6), m.group(7)))
        elif m and m.group(8):
            steps.append(("no exchange", m.group(8), m.group(9).rstrip(",")))
        elif m and m.group(10):
            steps.append(("failed", m.group(10), m.group(11).rstrip(",")))
    return traced, steps


def statements(markdown):
    """The paragraphs of a text, with each list item and table row apart."""
    items = []
    for block in paragraphs(markdown):
        for item in re.split(r"\n(?=\s*(?:[-*]|\d+\.|\|) )", block):
            items.append(re.sub(r"\s+", " ", item))
    return items


def exchange_claim_faults(source_dir, call, flag):
    """Paragraphs of the docs that name the exchange on Linux with another
    call or flag than the traced one."""
    faults = []
    names = ["README.md", "CHANGELOG.md", os.path.join("docs", "integration.md"),
             os.path.join("docs", "velto-update-helper.1")]
    for name in names:
        for text in statements(read_text(os.path.join(source_dir, name))):
            if "Linux" not in text or not re.search(r"RENAME_SWAP|RENAME_EXCHANGE|renamex_np|renameat2", text):
                continue
            if call not in text or flag not in text:
                faults.append(f"{name}: names the exchange on Linux without {call} and {flag}: "
                              f"{text[:160]!r}")
    return faults


def rendered_section(rendered, title):
    return rendered.split(f"\n{title}\n", 1)[1].split("\n\n\n", 1)[0] if f"\n{title}\n" in rendered else ""


def cmd_claims(args):
    """What the docs say the helper and the demo do, against what they do:
    the demo's explanation of the swap against its own trace, the call the
    docs name for the exchange on Linux against the traced one, and the
    statements about the folder lock's time-out and the signals held back
    across the swap against the messages and behaviour documented elsewhere."""
    source_dir = os.path.join(args.docs, os.pardir)
    failures, checked = [], 0
    strace = shutil.which("strace")
    if not strace or not sys.platform.startswith("linux"):
        print("skipped: the demo's trace needs strace on Linux (apt-get install strace)")
        return SKIP
    # A sanitized helper: LeakSanitizer cannot run under strace's ptrace.
    asan = os.environ.get("ASAN_OPTIONS", "")
    env = dict(os.environ, VELTO_DEMO_HELPER=args.helper,
               ASAN_OPTIONS=(asan + ":" if asan else "") + "detect_leaks=0")
    env.pop("VELTO_DEMO_KEEP", None)

    def run_demo(helper):
        run = subprocess.run(["bash", os.path.join(source_dir, "scripts", "demo.sh")],
                             env=dict(env, VELTO_DEMO_HELPER=helper), capture_output=True,
                             text=True, stdin=subprocess.DEVNULL, timeout=300)
        if run.returncode != 0:
            return run, [f"scripts/demo.sh exited {run.returncode}:\n{run.stdout}{run.stderr}"]
        traced, steps = demo_swap(run.stdout)
        found = []
        if not [t for t in traced if t[1] != ".velto-update-unpack/Velto.app"]:
            found.append("the demo traced no rename of the swap")
        if steps != traced:
            found.append(f"the demo's explanation names {steps}, its trace shows {traced}")
        return run, found

    r, found = run_demo(args.helper)
    checked += 1
    failures += found
    if r.returncode != 0:
        return report(failures, 0, "claims")
    if args.fault_library:
        # The same helper on a file system that offers no exchange: the swap is
        # the two renames, and the explanation must say so.
        with tempfile.TemporaryDirectory(prefix="velto-claims-") as scratch:
            wrapper = os.path.join(scratch, "helper-without-exchange")
            with open(wrapper, "w", encoding="utf-8") as f:
                f.write("#!/bin/sh\nLD_PRELOAD=" + shlex.quote(args.fault_library) +
                        " VELTO_FAULT_NO_EXCHANGE=1 exec " + shlex.quote(args.helper) +
                        ' "$@"\n')
            os.chmod(wrapper, 0o755)
            without, found = run_demo(wrapper)
        checked += 1
        failures += [f"without the exchange: {line}" for line in found]
        kinds = [t[0] for t in demo_swap(without.stdout)[0]]
        if not found and kinds != ["rename", "rename", "rename"]:
            failures.append(f"without the exchange: the demo traced {kinds}, not the staging "
                            "rename and the two renames of the swap")
    calls = [DEMO_CALL.match(line.strip()) for line in r.stdout.splitlines()]
    exchanges = [m for m in calls if m and m.group(4) == "RENAME_EXCHANGE"]
    if exchanges:
        checked += 1
        failures += exchange_claim_faults(source_dir, exchanges[0].group(1), "RENAME_EXCHANGE")

    # The folder lock's time-out ends the run with its own line, having
    # changed nothing (tests/slow/folder_lock_timeout_test.cpp runs it).
    readme = read_text(os.path.join(source_dir, "README.md"))
    timeout_line = "timed out waiting for another update in the folder of"
    checked += 1
    for text in statements(readme):
        if "tries again every 250 ms" in text and (timeout_line not in text
                                                   or "runs its own update" in text):
            failures.append(f"README.md: the folder lock's time-out is not said to fail with "
                            f"`{timeout_line} {{}}`: {text[:200]!r}")

    # Every signal that can be blocked is held back across the swap, whether
    # that is one exchange or two renames.
    groff = shutil.which("groff")
    if groff:
        checked += 1
        rendered = render_man_page(groff, os.path.join(args.docs, "velto-update-helper.1"))
        status = re.sub(r"\s+", " ", rendered_section(rendered, "EXIT STATUS"))
        if "every signal that can be blocked" not in status.lower() or "exchange" not in status:
            failures.append("the man page's EXIT STATUS does not say that every signal that can "
                            f"be blocked waits across the exchange or the renames: {status!r}")
    return report(failures, checked, "claims")


def changelog_sections(markdown):
    """The `## ` headings of the changelog, in order."""
    return re.findall(r"^## (.*)$", without_code_blocks(markdown), re.M)


def version_key(version):
    return tuple(int(part) for part in version.split("."))


def cmd_release(args):
    """One version and one date: those of the CMake project, in the man
    page's footer and the changelog's first section, which is a release."""
    source_dir = os.path.join(args.docs, os.pardir)
    failures = []
    page = read_text(os.path.join(args.docs, "velto-update-helper.1"))
    th = next((line for line in page.splitlines() if line.startswith(".TH ")), "")
    expected_th = (f'.TH VELTO-UPDATE-HELPER 1 {args.date} "velto-update-helper {args.version}" '
                   '"User Commands"')
    if th != expected_th:
        failures.append(f"the man page's footer is {th!r}, not {expected_th!r} (CMakeLists.txt)")
    sections = changelog_sections(read_text(os.path.join(source_dir, "CHANGELOG.md")))
    released = [re.match(r"^\[(\d+\.\d+\.\d+)\] - (\d{4}-\d{2}-\d{2})$", h) for h in sections]
    expected_head = f"[{args.version}] - {args.date}"
    if not sections or sections[0] != expected_head:
        failures.append(f"CHANGELOG.md's first section is {sections[:1]}, not {expected_head!r} "
                        "(the version and date of CMakeLists.txt)")
    for heading, m in zip(sections, released):
        if not m:
            failures.append(f"CHANGELOG.md: section {heading!r} is not a dated release")
    dated = [(m.group(1), m.group(2)) for m in released if m]
    for (newer, newer_date), (older, older_date) in zip(dated, dated[1:]):
        if version_key(newer) <= version_key(older) or newer_date < older_date:
            failures.append(f"CHANGELOG.md: {newer} ({newer_date}) comes before {older} "
                            f"({older_date}) but is not later")
    return report(failures, 2 + len(sections), "places of the version")


# ---------------------------------------------------------------------------
# What an installation ships

SHIPPED_DOCS = ["install-plan.md", "install-plan.schema.json", "result-file.md",
                "result-file.schema.json", "integration.md", "examples/velto_update_sample.c",
                "examples/velto_update_sample.m"]
# Shipped from the top of the source tree, beside the docs.
SHIPPED_TOP = ["LICENSE", "CHANGELOG.md"]
DOC_DIR = os.path.join("share", "doc", "velto-update-helper")


def installed_readme(source_readme):
    """The README as installed: beside the docs, so its links into docs/ lose
    that prefix."""
    return read_text(source_readme).replace("](docs/", "](").encode("utf-8")


def heading_anchors(markdown):
    """The anchors of a Markdown file's headings, as the common renderers make
    them: lower case, punctuation but "-" and "_" dropped, spaces as "-"."""
    anchors = set()
    for heading in re.findall(r"^#{1,6} (.*)$", without_code_blocks(markdown), re.M):
        text = re.sub(r"`", "", heading.strip().lower())
        anchors.add(re.sub(r"[^\w\- ]", "", text).replace(" ", "-"))
    return anchors


def without_code_blocks(markdown):
    """The text with fenced blocks blanked, line numbers kept."""
    return re.sub(r"^(```+)[^\n]*\n.*?^\1\n",
                  lambda m: "\n" * m.group(0).count("\n"), markdown, flags=re.M | re.S)


def markdown_links(markdown):
    """Targets of the inline links and link definitions outside code."""
    text = without_code_blocks(markdown)
    text = re.sub(r"`+[^`]*`+", "", text)
    return re.findall(r"\]\(([^)\s]+)\)", text) + re.findall(r"^ {0,3}\[[^\]]+\]: *(\S+)", text, re.M)


def paragraphs(markdown):
    """Blocks of text between blank lines; a fenced block belongs to the
    paragraph just before it, which says what it is."""
    blocks, current, fence = [], [], None
    for line in markdown.split("\n"):
        opener = re.match(r"^(```+)", line)
        if fence is not None:
            current.append(line)
            if line.strip() == fence:
                fence = None
            continue
        if opener:
            fence = opener.group(1)
            if not current and blocks:
                current = [blocks.pop()]
            current.append(line)
            continue
        if not line.strip():
            if current:
                blocks.append("\n".join(current))
            current = []
            continue
        if current and current[-1].startswith("```"):
            blocks.append("\n".join(current))
            current = []
        current.append(line)
    if current:
        blocks.append("\n".join(current))
    return blocks


SOURCE_SAYS = "source repository"


def installed_link_faults(root, source_dir):
    """Faults of the Markdown files installed under `root`: a link that does
    not resolve inside the installed tree (an anchor included), and a path of
    the source repository that is not installed but is not said to be one,
    neither in its paragraph nor before the file's first section."""
    faults = []
    doc_root = os.path.realpath(os.path.join(root, DOC_DIR))
    tops = {name for name in os.listdir(source_dir) if not name.startswith("build")}
    for folder, _, names in os.walk(doc_root):
        for name in sorted(n for n in names if n.endswith(".md")):
            path = os.path.join(folder, name)
            shown = os.path.relpath(path, root)
            markdown = read_text(path)
            for target in markdown_links(markdown):
                if re.match(r"^[a-z][a-z0-9+.-]*:", target):
                    faults.append(f"{shown}: link to {target}, outside the installed tree")
                    continue
                file_part, _, anchor = target.partition("#")
                resolved = os.path.realpath(os.path.join(folder, file_part)) if file_part else path
                if not (resolved == doc_root or resolved.startswith(doc_root + os.sep)) \
                        or not os.path.exists(resolved):
                    faults.append(f"{shown}: link {target} does not resolve in the installed tree")
                elif anchor and (not resolved.endswith(".md")
                                 or anchor not in heading_anchors(read_text(resolved))):
                    faults.append(f"{shown}: link {target}: no heading for #{anchor}")
            opening = markdown.split("\n## ", 1)[0]
            declared = SOURCE_SAYS in opening
            for block in paragraphs(markdown):
                for token in re.findall(r"[\w.@+-]+(?:/[\w.@+*-]*)+", block):
                    first = token.split("/", 1)[0]
                    if first not in tops or os.path.exists(os.path.join(folder, token)):
                        continue
                    if not declared and SOURCE_SAYS not in block.replace("\n", " "):
                        faults.append(f"{shown}: {token} is not installed, and its paragraph "
                                      f"does not say it is a path of the {SOURCE_SAYS}")
    return faults


def check_tree(root, docs_dir, helper, size_limit):
    """Faults of an installed tree at `root`: the binary (stripped, runs), the
    man page and the docs, each byte for byte as in the source tree (the
    README with its links made local), and the links of the installed
    Markdown files."""
    failures = []
    binary = os.path.join(root, "bin", "velto-update-helper")
    if not os.path.isfile(binary):
        return [f"{root}: no bin/velto-update-helper"]
    size = os.path.getsize(binary)
    if size >= os.path.getsize(helper):
        failures.append(f"{binary}: {size} bytes, not smaller than the unstripped build: not stripped")
    if size_limit and size >= size_limit:
        failures.append(f"{binary}: {size} bytes, not under {size_limit}")
    r = subprocess.run([binary, "--help"], capture_output=True, text=True, stdin=subprocess.DEVNULL)
    usage = "update installation failed: usage: velto-update-helper --plan <install-plan.json>\n"
    if (r.returncode, r.stderr) != (1, usage):
        failures.append(f"{binary} --help exited {r.returncode} printing {r.stderr!r}")
    return failures + shipped_docs_faults(root, docs_dir)


def shipped_docs_faults(root, docs_dir):
    """Faults of the man page and the docs of a tree at `root` (an install or
    the macOS archive): each byte for byte as in the source tree (the README
    with its links made local), and the links of its Markdown files."""
    failures = []
    shipped = [(os.path.join("share", "man", "man1", "velto-update-helper.1"),
                os.path.join(docs_dir, "velto-update-helper.1"))]
    shipped += [(os.path.join(DOC_DIR, name), os.path.join(docs_dir, name))
                for name in SHIPPED_DOCS]
    source_dir = os.path.join(docs_dir, os.pardir)
    shipped += [(os.path.join(DOC_DIR, name), os.path.join(source_dir, name))
                for name in SHIPPED_TOP]
    readme = os.path.join(source_dir, "README.md")
    for installed, source in shipped + [(os.path.join(DOC_DIR, "README.md"), readme)]:
        path = os.path.join(root, installed)
        expected = installed_readme(readme) if source == readme else open(source, "rb").read()
        if not os.path.isfile(path):
            failures.append(f"{root}: {installed} is missing")
        elif open(path, "rb").read() != expected:
            failures.append(f"{root}: {installed} differs from {source}")
    failures += [f"{root}: {fault}" for fault in installed_link_faults(root, source_dir)]
    return failures


def size_claim_faults(readme, unstripped, stripped):
    """The README's "about N MB unstripped" and "about N MB once stripped"
    against the release preset's binary: "about" allows a tenth either way."""
    text = re.sub(r"\s+", " ", read_text(readme))
    faults = []
    for what, measured in (("unstripped", unstripped), ("once stripped", stripped)):
        m = re.search(r"about (\d+(?:\.\d+)?) MB " + what, text)
        if not m:
            faults.append(f"README.md states no size {what} (\"about N MB {what}\")")
        elif abs(float(m.group(1)) * 1e6 - measured) > measured / 10:
            faults.append(f"README.md: about {m.group(1)} MB {what}; measured "
                          f"{measured / 1e6:.2f} MB ({measured} bytes)")
    return faults


def cmd_install(args):
    failures = []
    limit = args.size_limit
    with tempfile.TemporaryDirectory(prefix="velto-install-") as scratch:
        prefix = os.path.join(scratch, "prefix")
        r = subprocess.run([args.cmake, "--install", args.build, "--strip", "--prefix", prefix],
                           capture_output=True, text=True)
        if r.returncode != 0:
            failures.append(f"cmake --install failed:\n{r.stdout}{r.stderr}")
        else:
            failures += check_tree(prefix, args.docs, args.helper, limit)
            if args.size_claims:
                failures += size_claim_faults(os.path.join(args.docs, os.pardir, "README.md"),
                                              os.path.getsize(args.helper),
                                              os.path.getsize(os.path.join(prefix, "bin",
                                                                           "velto-update-helper")))
            print(f"installed binary: {os.path.getsize(os.path.join(prefix, 'bin', 'velto-update-helper'))} bytes "
                  f"(unstripped build: {os.path.getsize(args.helper)} bytes)")
        # CPack ships the same tree, in a tar.gz of its own.
        packages = os.path.join(scratch, "packages")
        r = subprocess.run([args.cpack, "--config", os.path.join(args.build, "CPackConfig.cmake"),
                            "-B", packages], capture_output=True, text=True)
        archives = [n for n in os.listdir(packages) if n.endswith(".tar.gz")] if r.returncode == 0 else []
        if len(archives) != 1:
            failures.append(f"cpack made {archives} (exit {r.returncode}):\n{r.stdout}{r.stderr}")
        elif not archives[0].startswith(f"velto-update-helper-{args.version}-"):
            failures.append(f"cpack made {archives[0]}, not velto-update-helper-{args.version}-*")
        else:
            import tarfile
            unpacked = os.path.join(scratch, "unpacked")
            with tarfile.open(os.path.join(packages, archives[0])) as tar:
                if hasattr(tarfile, "data_filter"):
                    tar.extractall(unpacked, filter="data")
                else:
                    tar.extractall(unpacked)
            tops = os.listdir(unpacked)
            if len(tops) != 1:
                failures.append(f"{archives[0]} holds {tops}, not one folder")
            else:
                failures += check_tree(os.path.join(unpacked, tops[0]), args.docs, args.helper, limit)
    return report(failures, 2, "installed trees")


# ---------------------------------------------------------------------------
# The macOS release archive (scripts/pack-macos.sh)


def archive_header_faults(members, top, mtime):
    """Faults of the archive's entries: one folder `top` holding everything,
    sorted by name, folders and regular files only, owner and group 0 without
    names, every time `mtime`, modes 0755 for folders and the program and
    0644 for the rest."""
    faults = []
    names = [m.name for m in members]
    if names != sorted(names):
        faults.append("entries are not sorted by name")
    program = f"{top}/bin/velto-update-helper"
    for m in members:
        if m.name != top and not m.name.startswith(top + "/"):
            faults.append(f"{m.name}: outside the folder {top}")
        if not (m.isdir() or m.isreg()):
            faults.append(f"{m.name}: neither a folder nor a regular file")
        want_mode = 0o755 if m.isdir() or m.name == program else 0o644
        fields = [("mode", m.mode, want_mode), ("uid", m.uid, 0), ("gid", m.gid, 0),
                  ("uname", m.uname, ""), ("gname", m.gname, ""), ("mtime", m.mtime, mtime)]
        for field, got, want in fields:
            if got != want:
                faults.append(f"{m.name}: {field} {got!r}, not {want!r}")
    return faults


def cmd_archive(args):
    import hashlib
    import tarfile
    failures = []
    archive = args.archive
    base = os.path.basename(archive)
    if not base.endswith("-macos-universal.tar.gz"):
        return report([f"{archive}: not named velto-update-helper-<version>-macos-universal.tar.gz"],
                      1, "archives")
    top = base[:-len(".tar.gz")]
    data = open(archive, "rb").read()
    sums = read_text(args.sums)
    if sums != f"{hashlib.sha256(data).hexdigest()}  {base}\n":
        failures.append(f"{args.sums} holds {sums!r}, not the archive's digest and name")
    with tempfile.TemporaryDirectory(prefix="velto-archive-") as scratch:
        with tarfile.open(archive, "r:gz") as tar:
            members = tar.getmembers()
            failures += archive_header_faults(members, top, args.mtime)
            if hasattr(tarfile, "data_filter"):
                tar.extractall(scratch, filter="data")
            else:
                tar.extractall(scratch)
        root = os.path.join(scratch, top)
        binary = os.path.join(root, "bin", "velto-update-helper")
        if not os.path.isfile(binary):
            failures.append(f"{base}: no bin/velto-update-helper")
        else:
            checker = os.path.join(args.docs, os.pardir, "scripts", "check-macos-binaries.py")
            r = subprocess.run([sys.executable, checker, "--objdump", args.objdump, binary],
                               capture_output=True, text=True)
            if r.returncode != 0:
                failures.append(f"{base}: bin/velto-update-helper fails "
                                f"check-macos-binaries.py:\n{r.stdout}{r.stderr}")
        if os.path.isdir(root):
            failures += [f"{base}: {fault}" for fault in shipped_docs_faults(root, args.docs)]
    return report(failures, 1, "archives")


# ---------------------------------------------------------------------------


def report(failures, checked, what):
    for failure in failures:
        print("FAIL: " + failure)
    print(f"{checked} {what} checked, {len(failures)} disagreements")
    return 1 if failures else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--docs", required=True, help="the docs/ folder")
    sub = parser.add_subparsers(dest="command", required=True)
    sub.add_parser("schemas").set_defaults(run=cmd_schemas)
    sub.add_parser("man-page").set_defaults(run=cmd_man_page)
    helper = sub.add_parser("helper")
    helper.add_argument("--helper", required=True, help="the built velto-update-helper")
    helper.set_defaults(run=cmd_helper)
    e2e = sub.add_parser("e2e-plans")
    e2e.add_argument("--e2e", required=True, help="the built end-to-end test binary")
    e2e.set_defaults(run=cmd_e2e_plans)
    sketches = sub.add_parser("sketches")
    sketches.add_argument("--cc", required=True, help="a C compiler")
    sketches.add_argument("--cxx", required=True, help="a C++ compiler")
    sketches.set_defaults(run=cmd_sketches)
    try_by_hand = sub.add_parser("try-by-hand")
    try_by_hand.add_argument("--helper", required=True, help="the built velto-update-helper")
    try_by_hand.set_defaults(run=cmd_try_by_hand)
    sample_by_hand = sub.add_parser("sample-by-hand")
    sample_by_hand.add_argument("--helper", required=True, help="the built velto-update-helper")
    sample_by_hand.add_argument("--cc", required=True, help="a C compiler")
    sample_by_hand.set_defaults(run=cmd_sample_by_hand)
    claims = sub.add_parser("claims")
    claims.add_argument("--helper", required=True, help="the built velto-update-helper")
    claims.add_argument("--fault-library",
                        help="the fault suite's preloaded library, to run the demo once more "
                             "on a file system without the exchange")
    claims.set_defaults(run=cmd_claims)
    release = sub.add_parser("release")
    release.add_argument("--version", required=True, help="the CMake project's version")
    release.add_argument("--date", required=True, help="VELTO_RELEASE_DATE")
    release.set_defaults(run=cmd_release)
    install = sub.add_parser("install")
    install.add_argument("--build", required=True, help="the build folder")
    install.add_argument("--helper", required=True, help="the built velto-update-helper")
    install.add_argument("--cmake", required=True)
    install.add_argument("--cpack", required=True)
    install.add_argument("--version", required=True, help="the CMake project's version")
    install.add_argument("--size-claims", action="store_true",
                         help="the build is the release preset's: check the README's sizes")
    install.add_argument("--size-limit", type=int, default=0,
                         help="the stripped binary must be smaller (0: no limit)")
    install.set_defaults(run=cmd_install)
    archive = sub.add_parser("archive")
    archive.add_argument("--archive", required=True, help="the macOS release archive")
    archive.add_argument("--sums", required=True, help="its SHA256SUMS")
    archive.add_argument("--mtime", type=int, required=True, help="the time of every entry")
    archive.add_argument("--objdump", default="llvm-objdump-14", help="llvm-objdump to read Mach-O with")
    archive.set_defaults(run=cmd_archive)
    args = parser.parse_args()
    sys.exit(args.run(args))


if __name__ == "__main__":
    main()
