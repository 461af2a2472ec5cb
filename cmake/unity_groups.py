#!/usr/bin/env python3
"""Packs a target's sources into unity groups whose files cannot clash.

A file's *own names* are what it declares with internal or per-file linkage: everything in an
anonymous namespace, `static` declarations, class and enum definitions, aliases,
const/constexpr/inline definitions and its macros. Two files go into one group only when
neither file's own names appear anywhere in the other file or in the project headers it
includes, and a name one of them brings in with a using declaration appears in the other only
through the same using declaration. A file with a namespace-scope `using namespace`, or one the
scan cannot follow, is compiled on its own.

Prints CMake code that sets SQ_UNITY_GROUPS (the number of groups) and SQ_UNITY_GROUP_<n> (the
sources of group n); sources in no group are compiled on their own.
"""
import argparse
import os
import re
import sys

IDENT = re.compile(r"[A-Za-z_][A-Za-z0-9_]*")
KEYWORDS = {
    "alignas", "alignof", "auto", "bool", "break", "case", "catch", "char", "char8_t",
    "char16_t", "char32_t", "class", "const", "consteval", "constexpr", "constinit",
    "const_cast", "continue", "decltype", "default", "delete", "do", "double",
    "dynamic_cast", "else", "enum", "explicit", "export", "extern", "false", "final", "float",
    "for", "friend", "goto", "if", "inline", "int", "long", "mutable", "namespace", "new",
    "noexcept", "nullptr", "operator", "override", "private", "protected", "public",
    "register", "reinterpret_cast", "return", "short", "signed", "sizeof", "static",
    "static_assert", "static_cast", "struct", "switch", "template", "this", "thread_local",
    "throw", "true", "try", "typedef", "typeid", "typename", "union", "unsigned", "using",
    "virtual", "void", "volatile", "wchar_t", "while",
}


def strip_source(text):
    """Returns (code without comments, strings and preprocessor lines, directives)."""
    out = []
    directives = []
    i, n = 0, len(text)
    line_start = True
    while i < n:
        c = text[i]
        if line_start and c in " \t":
            out.append(c)
            i += 1
            continue
        if line_start and c == "#":
            j = i
            while True:
                k = text.find("\n", j)
                if k < 0:
                    k = n
                if k > 0 and text[k - 1] == "\\":
                    j = k + 1
                    continue
                break
            directives.append(strip_source(text[i + 1:k].replace("\\\n", " "))[0])
            # Keep the quoted include name, which stripping removed.
            m = re.match(r'\s*include\s*"([^"]+)"', text[i + 1:k])
            if m:
                directives[-1] = 'include "' + m.group(1) + '"'
            i = k
            continue
        line_start = False
        if c == "\n":
            line_start = True
            out.append(c)
            i += 1
        elif text.startswith("//", i):
            k = text.find("\n", i)
            i = n if k < 0 else k
        elif text.startswith("/*", i):
            k = text.find("*/", i + 2)
            i = n if k < 0 else k + 2
            out.append(" ")
        elif c == "R" and text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            k = text.find("(", i + 2)
            delim = ")" + text[i + 2:k] + '"'
            e = text.find(delim, k)
            i = n if e < 0 else e + len(delim)
            out.append('""')
        elif c == '"' or (c == "'" and not (i > 0 and text[i - 1].isalnum() and i + 1 < n and text[i + 1].isalnum())):
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            i = j + 1
            out.append(c + c)
        else:
            out.append(c)
            i += 1
    return "".join(out), directives


TOKEN = re.compile(r'[A-Za-z_][A-Za-z0-9_]*|::|->|""|\'\'|[^\sA-Za-z0-9_]')


def free_names(code):
    """The identifiers of the code that are not members (after ".", "->") or qualified names
    (after "::"): only those can meet another file's own names."""
    names = set()
    prev = ""
    for t in TOKEN.findall(code):
        if prev not in (".", "->", "::") and IDENT.fullmatch(t):
            names.add(t)
        prev = t
    return names


class Scan:
    def __init__(self):
        self.own = set()
        self.uses = {}      # name -> what a namespace-scope using declaration names
        self.tokens = set()
        self.includes = []
        self.using_directive = False


def head_name(head):
    """The declared name of a function or variable head, or None."""
    angle = 0
    for k, t in enumerate(head):
        if t == "<":
            angle += 1
        elif t == ">":
            angle = max(0, angle - 1)
        elif angle == 0 and t in ("(", "=", "[", "{"):
            break
    else:
        k = len(head)
    if k == 0:
        return None
    name = head[k - 1]
    if not IDENT.fullmatch(name) or name in KEYWORDS:
        return None
    if k >= 2 and head[k - 2] in ("::", "operator", "~"):
        return None
    # A macro call such as TEST(...) or INSTANTIATE_TEST_SUITE_P(...).
    if k < len(head) and head[k] == "(" and name.isupper() and k == 1:
        return None
    if k < len(head) and head[k] == "(" and re.fullmatch(r"[A-Z][A-Z0-9_]+", name) and "_" in name:
        return None
    return name


def drop_template(head):
    while head and head[0] == "template" and len(head) > 1 and head[1] == "<":
        depth, k = 0, 1
        while k < len(head):
            if head[k] == "<":
                depth += 1
            elif head[k] == ">":
                depth -= 1
                if depth == 0:
                    break
            k += 1
        head = head[k + 1:]
    while len(head) >= 2 and head[0] == "[" and head[1] == "[":
        k = head.index("]") + 2 if "]" in head else len(head)
        head = head[k:]
    return head


def scan_code(code, scan):
    toks = TOKEN.findall(code)
    stack = []          # "anon", "ns" or "body"
    stmt = []
    body_of = None      # kind of the head whose body is open: "class", "enum", "func", "init"
    enum_items = None
    paren = 0
    i = 0

    def decl_level():
        return all(k != "body" for k in stack)

    def finish(head, had_body):
        head = drop_template(head)
        if not head:
            return
        in_anon = "anon" in stack
        first = head[0]
        if first == "using":
            if len(head) > 1 and head[1] == "namespace":
                if not (head[-1].endswith("literals")):
                    scan.using_directive = True
                return
            if "=" in head:
                scan.own.add(head[1])
            else:
                idents = [t for t in head if IDENT.fullmatch(t)]
                if idents:
                    scan.uses[idents[-1]] = "".join(head[1:])
            return
        if first == "typedef":
            idents = [t for t in head if IDENT.fullmatch(t) and t not in KEYWORDS]
            if idents:
                scan.own.add(idents[-1])
            return
        if first == "namespace" or first == "extern" or first == "static_assert":
            return
        lead = [t for t in head if t not in ("inline", "static", "constexpr", "const", "typedef")]
        if lead and lead[0] in ("struct", "class", "union", "enum"):
            if had_body or in_anon:
                rest = [t for t in lead[1:] if t not in ("class", "struct", "final")]
                if len(rest) > 1 and rest[1] == "::":
                    return
                rest = [t for t in rest if IDENT.fullmatch(t)]
                if rest and (had_body or "(" not in head):
                    scan.own.add(rest[0])
                    return
            if not had_body and "(" not in head and "=" not in head:
                return
        name = head_name(head)
        if name is None:
            return
        internal = in_anon or any(t in ("static", "inline", "constexpr", "const") for t in
                                  head[:head.index(name)]) or head[0] == "template"
        if internal:
            scan.own.add(name)

    n = len(toks)
    while i < n:
        t = toks[i]
        if not decl_level():
            if t == "{":
                stack.append("body")
            elif t == "}":
                stack.pop()
                if decl_level():
                    if body_of == "enum" and enum_items is not None:
                        scan.own.update(enum_items)
                    enum_items = None
                    if body_of == "func" and paren == 0:
                        finish(stmt, True)
                        stmt = []
                    body_of = None
            elif enum_items is not None and len(stack) and stack.count("body") == 1 and IDENT.fullmatch(t):
                prev = toks[i - 1] if i else ""
                if prev in ("{", ","):
                    enum_items.append(t)
            i += 1
            continue
        if t == "(":
            paren += 1
            stmt.append(t)
        elif t == ")":
            paren = max(0, paren - 1)
            stmt.append(t)
        elif t == "{":
            if paren > 0:
                stack.append("body")
                body_of = "init"
            elif stmt and (stmt[0] == "namespace" or stmt[:2] == ["inline", "namespace"]):
                named = len(stmt) > 1 and IDENT.fullmatch(stmt[-1]) and stmt[-1] != "namespace"
                stack.append("ns" if named else "anon")
                stmt = []
            elif stmt and stmt[0] == "extern":
                stack.append("ns")
                stmt = []
            else:
                head = drop_template(stmt)
                lead = [x for x in head if x not in ("inline", "static", "constexpr", "const", "typedef")]
                if lead and lead[0] in ("struct", "class", "union", "enum") and "=" not in head:
                    body_of = "class"
                    if lead[0] == "enum" and (len(lead) < 2 or lead[1] not in ("class", "struct")):
                        body_of = "enum"
                        enum_items = []
                elif "(" in stmt and ("=" not in stmt or stmt.index("(") < stmt.index("=")):
                    body_of = "func"
                else:
                    body_of = "init"
                if body_of in ("class", "enum"):
                    finish(stmt, True)
                    stmt = ["__done__"]
                stack.append("body")
        elif t == "}":
            if stack:
                stack.pop()
            stmt = []
        elif t == ";" and paren == 0:
            if stmt and stmt[0] != "__done__":
                finish(stmt, False)
            stmt = []
        else:
            stmt.append(t)
        i += 1
    if stack:
        raise ValueError("unbalanced braces")


def scan_file(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        text = f.read()
    code, directives = strip_source(text)
    scan = Scan()
    scan_code(code, scan)
    scan.tokens.update(free_names(code))
    for d in directives:
        m = re.match(r'include "([^"]+)"', d)
        if m:
            scan.includes.append(m.group(1))
            continue
        m = re.match(r"\s*define\s+([A-Za-z_][A-Za-z0-9_]*)", d)
        if m:
            scan.own.add(m.group(1))
        scan.tokens.update(free_names(d))
    return scan


def header_tokens(path, include_dirs, cache, seen):
    """Identifiers of the project headers a file includes, followed transitively."""
    out = set()
    stack = [(path, scan_file(path).includes if path not in cache else cache[path][1])]
    while stack:
        where, incs = stack.pop()
        for inc in incs:
            for base in [os.path.dirname(where)] + include_dirs:
                cand = os.path.normpath(os.path.join(base, inc))
                if os.path.isfile(cand):
                    break
            else:
                continue
            if cand in seen:
                continue
            seen.add(cand)
            if cand not in cache:
                s = scan_file(cand)
                cache[cand] = (s.tokens, s.includes)
            out |= cache[cand][0]
            stack.append((cand, cache[cand][1]))
    return out


def clash(own_a, uses_a, toks_a, own_b, uses_b, toks_b):
    """True when two sets of files cannot share a unity group: a name one declares for itself
    appears in the other; the same using declaration in both is no clash."""
    if own_a & toks_b or own_b & toks_a:
        return True
    for mine, theirs, toks in ((uses_a, uses_b, toks_b), (uses_b, uses_a, toks_a)):
        for name, target in mine.items():
            if name in toks and theirs.get(name) != target:
                return True
    return False


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--max", type=int, default=8, help="most files in one group")
    ap.add_argument("--include-dir", action="append", default=[])
    ap.add_argument("sources", nargs="+")
    args = ap.parse_args()

    cache = {}
    files = []          # [source, own names, using declarations, tokens]
    for src in sorted(set(args.sources)):
        try:
            s = scan_file(src)
        except (ValueError, IndexError):
            continue
        if s.using_directive:
            continue
        toks = s.tokens | header_tokens(src, args.include_dir, cache, set())
        files.append([src, s.own, s.uses, toks])

    # Files that clash with many others are placed first, while every group still has room.
    degree = {f[0]: 0 for f in files}
    for i, a in enumerate(files):
        for b in files[i + 1:]:
            if clash(a[1], a[2], a[3], b[1], b[2], b[3]):
                degree[a[0]] += 1
                degree[b[0]] += 1
    files.sort(key=lambda f: (-degree[f[0]], f[0]))

    groups = []         # [members, own names, using declarations, tokens]
    for src, own, uses, toks in files:
        for g in groups:
            if len(g[0]) < args.max and not clash(own, uses, toks, g[1], g[2], g[3]):
                g[0].append(src)
                g[1] |= own
                g[2].update(uses)
                g[3] |= toks
                break
        else:
            groups.append([[src], set(own), dict(uses), set(toks)])

    out = sys.stdout
    count = 0
    for g in groups:
        if len(g[0]) < 2:
            continue
        count += 1
        out.write("set(SQ_UNITY_GROUP_%d\n" % count)
        for src in sorted(g[0]):
            out.write('  "%s"\n' % src)
        out.write(")\n")
    out.write("set(SQ_UNITY_GROUPS %d)\n" % count)

if __name__ == "__main__":
    main()
