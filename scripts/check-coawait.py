#!/usr/bin/env python3
"""Refuses values that g++ 12 may destroy twice when they are built inside a
co_await expression: a lambda with captures, and the obvious owning
temporaries (std::string, std::vector, std::function, fmt::format, texts
joined with +, a ?: choice). Such a value is named in a local first.

Usage: check-coawait.py [folder or file]...   (default: src)
       check-coawait.py --self-test
"""

import os
import re
import sys

OPENERS = {"(": ")", "[": "]", "{": "}"}
CLOSERS = {")", "]", "}"}

OWNING = [
    (re.compile(r"\bstd::(?:string|wstring|u8string)\s*[({]"), "std::string"),
    (re.compile(r"\bstd::(?:vector|function|map|set|unordered_map|optional)\s*<"), "std-Typ mit eigenem Speicher"),
    (re.compile(r"\bfmt::format\s*\("), "fmt::format"),
    (re.compile(r"\bstd::to_string\s*\("), "std::to_string"),
    (re.compile(r"\bJson\s*[({]|\bJson::(?:object|array|parse)\s*\("), "Json"),
    (re.compile(r'"\s*\+|\+\s*"'), "verketteter Text"),
]


def blank_out(text):
    """The text with comments, string and character literals replaced by
    blanks (string literals keep their quotes, so joins stay visible), line
    breaks kept so that offsets still give line numbers."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        elif c == "R" and text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            m = re.match(r'R"([^(\s]*)\(', text[i:])
            if not m:
                out.append(c)
                i += 1
                continue
            end = text.find(")" + m.group(1) + '"', i)
            end = n if end < 0 else end + len(m.group(1)) + 2
            out.append('"' + re.sub(r"[^\n]", " ", text[i + 1:end - 1]) + '"')
            i = end
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            j = min(j + 1, n)
            if c == "'" and i > 0 and text[i - 1].isalnum():
                # A digit separator (1'000'000), not a character literal.
                out.append(c)
                i += 1
                continue
            inner = " " * (j - i - 2) if j - i >= 2 else ""
            out.append(c + inner + (c if j - i >= 2 else ""))
            i = j
        else:
            out.append(c)
            i += 1
    return "".join(out)


def operand_end(code, start):
    """The end of the co_await operand that begins at `start`: the first ; , )
    ] } ? or single : that stands outside every bracket opened inside it."""
    depth = 0
    i, n = start, len(code)
    while i < n:
        c = code[i]
        if c in OPENERS:
            depth += 1
        elif c in CLOSERS:
            if depth == 0:
                return i
            depth -= 1
        elif depth == 0 and (c in ";,?" or (c == ":" and code[i:i + 2] != "::" and code[i - 1] != ":")):
            return i
        i += 1
    return n


def matching(expr, i):
    """The index of the bracket that closes the one at i."""
    depth = 0
    for j in range(i, len(expr)):
        if expr[j] in OPENERS:
            depth += 1
        elif expr[j] in CLOSERS:
            depth -= 1
            if depth == 0:
                return j
    return len(expr)


def lambdas(expr):
    """The capture lists of the expression's lambdas and the expression with
    their bodies blanked, so that what a body builds when it runs counts for
    nothing. A "[" belongs to a lambda when no name, ")" or "]" stands before
    it (else it is a subscript) and it opens no attribute."""
    captures = []
    outside = list(expr)
    i = 0
    while True:
        i = expr.find("[", i)
        if i < 0:
            break
        before = expr[:i].rstrip()
        if expr.startswith("[[", i) or (before and (before[-1].isalnum() or before[-1] in "_)]")):
            i += 1
            continue
        close = matching(expr, i)
        rest = expr[close + 1:]
        head = re.match(r"\s*(?:<[^{;]*?>\s*)?(?:\([^{;]*?\)\s*)?(?:mutable\s*)?(?:noexcept\s*)?(?:->[^{;]*?)?\{", rest)
        if not head:
            i += 1
            continue
        body = close + 1 + head.end() - 1
        end = matching(expr, body)
        inner = " ".join(expr[i + 1:close].split())
        if inner:
            captures.append("[" + inner + "]")
        for k in range(body + 1, end):
            if outside[k] != "\n":
                outside[k] = " "
        i = end
    return captures, "".join(outside)


def check(path):
    with open(path, encoding="utf-8") as handle:
        return check_text(path, handle.read())


def check_text(path, text):
    code = blank_out(text)
    problems = []
    for m in re.finditer(r"\bco_await\b", code):
        start = m.end()
        end = operand_end(code, start)
        captures, expr = lambdas(code[start:end])
        reasons = ["Lambda mit Captures " + c for c in captures]
        for pattern, what in OWNING:
            if pattern.search(expr):
                reasons.append(what)
        if "?" in expr:
            reasons.append("?:")
        if reasons:
            line = code.count("\n", 0, m.start()) + 1
            snippet = " ".join(text[m.start():end].split())
            if len(snippet) > 100:
                snippet = snippet[:97] + "..."
            problems.append(f"{path}:{line}: {', '.join(reasons)}: {snippet}")
    return problems


def sources(targets):
    for target in targets:
        if os.path.isfile(target):
            yield target
            continue
        for folder, _, files in os.walk(target):
            for name in sorted(files):
                if name.endswith((".h", ".cpp", ".mm")):
                    yield os.path.join(folder, name)


# Code samples and whether the check refuses them.
SELF_TEST = [
    ("x = co_await onPool(pool, [path] { return read(path); });", True),
    ("x = co_await onPool(pool,\n    [path = std::move(p)]() mutable {\n return read(path);\n });", True),
    ("co_await child->run([&lines](bool e, std::string l) { lines.push_back(l); });", True),
    ("co_await call(std::string(\"GET\"), path);", True),
    ("co_await git.run(folder, \"add -- \" + name);", True),
    ("co_await git.run(folder,\n    name + \" --\");", True),
    ("co_await send(fmt::format(\"{}\", id));", True),
    ("co_await send(std::to_string(id));", True),
    ("co_await send(std::vector<std::string>{a, b});", True),
    ("co_await send(std::function<void()>(f));", True),
    ("co_await send(Json::object());", True),
    ("co_await send(flag ? a : b);", True),
    ("x = co_await onPool(pool, std::move(work));", False),
    ("x = co_await onPool(pool, [] { return 1; });", False),
    ("x = co_await items[index];", False),
    ("x = co_await call(args[i], std::move(path));", False),
    ("x = flag ? co_await a() : co_await b();", False),
    ("co_await (first() && second());", False),
    ("co_await git.run(folder, \"rev-parse --short HEAD\");", False),
    ("co_await git.run(folder, \"a+b\");", False),
    ("// co_await call(std::string(\"GET\"));", False),
    ("co_await x(std::string_view(name));", False),
    ("auto f = [path] { return path; };\nco_await onPool(pool, std::move(f));", False),
    ("co_await run([&]() -> awaitable<void> { co_await g(std::move(a)); });", True),
    ("co_await process->run(std::move(onLine)); text = std::string(\"a\") + b;", False),
]


def self_test():
    failures = 0
    for code, refused in SELF_TEST:
        found = bool(check_text("<Beispiel>", code))
        if found != refused:
            failures += 1
            what = "nicht erkannt" if refused else "fälschlich gemeldet"
            print(f"{what}: {code!r}", file=sys.stderr)
    return 1 if failures else 0


def main():
    if sys.argv[1:] == ["--self-test"]:
        return self_test()
    targets = sys.argv[1:] or ["src"]
    problems = []
    for path in sorted(sources(targets)):
        problems.extend(check(path))
    if problems:
        print("Werte in co_await-Ausdrücken, die g++ 12 doppelt zerstören kann; "
              "vor dem co_await in einer lokalen Variablen benennen:", file=sys.stderr)
        for problem in problems:
            print(problem, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
