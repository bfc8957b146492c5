#!/usr/bin/env python3
# Lists production functions longer than 80 lines and production .cpp units longer than 500
# (tests/ excepted) and exits 1 when there is one. A function is any brace block after a
# parameter list (not if/for/while/switch/catch) or a lambda's capture, in a class or not;
# it runs from its parameter list's line to its closing brace. Comments and string literals
# are blanked first, so braces inside them do not count.
#
#   scripts/long_functions.py [--tests] [MAX_FUNCTION_LINES [MAX_UNIT_LINES]]
import re
import subprocess
import sys

args = [a for a in sys.argv[1:] if a != "--tests"]
with_tests = "--tests" in sys.argv
max_function = int(args[0]) if args else 80
max_unit = int(args[1]) if len(args) > 1 else 500


def blank(text):
    """The text with comments and literals replaced by blanks, line breaks kept."""
    out, i, n = [], 0, len(text)
    while i < n:
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
        elif text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            m = re.match(r'R"([^(\s]*)\(', text[i:])
            if not m:
                out.append(text[i])
                i += 1
                continue
            j = text.find(")" + m.group(1) + '"', i)
            j = n if j < 0 else j + len(m.group(1)) + 2
        elif text[i] in "\"'":
            if text[i] == "'" and i > 0 and text[i - 1].isalnum():  # digit separator 1'000
                out.append(text[i])
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != text[i] and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            j = min(j + 1, n)
        else:
            out.append(text[i])
            i += 1
            continue
        out.append(re.sub(r"[^\n]", " ", text[i:j]))
        i = j
    return "".join(out)


def functions(text):
    """(first line, last line) of each function body in text."""
    s = blank(text)
    found, braces, parens = [], [], []
    for i, c in enumerate(s):
        if c == "(":
            parens.append(i)
        elif c == ")" and parens:
            parens.pop()
        elif c == "{":
            j = i - 1
            while True:
                while j >= 0 and s[j].isspace():
                    j -= 1
                m = re.search(r"\b(const|noexcept|override|final|mutable)$", s[: j + 1])
                if not m:
                    break
                j = m.start() - 1
            start = None
            if j >= 0 and s[j] == ")":
                depth, k = 0, j
                while k >= 0:
                    depth += {")": 1, "(": -1}.get(s[k], 0)
                    if depth == 0:
                        break
                    k -= 1
                if not re.search(r"\b(if|for|while|switch|catch)\s*$", s[:k]):
                    start = k
            elif j >= 0 and s[j] == "]":
                start = j
            braces.append((start))
        elif c == "}" and braces:
            start = braces.pop()
            if start is not None:
                found.append((s.count("\n", 0, start) + 1, s.count("\n", 0, i) + 1))
    return found


files = subprocess.check_output(["git", "ls-files", "*.cpp", "*.h", "*.hpp", "*.mm"], text=True).split()
problems = 0
for name in files:
    if name.startswith("tests/") and not with_tests:
        continue
    with open(name, errors="replace") as f:
        text = f.read()
    lines = text.count("\n")
    if name.endswith(".cpp") and not name.startswith("tests/") and lines > max_unit:
        print(f"{lines:5d} lines  {name}")
        problems += 1
    for first, last in functions(text):
        if last - first + 1 > max_function:
            print(f"{last - first + 1:5d} lines  {name}:{first}")
            problems += 1
sys.exit(1 if problems else 0)
