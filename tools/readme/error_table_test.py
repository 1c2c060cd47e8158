#!/usr/bin/env python3
"""Holds the integrator's guide's error table to the error texts the library can give.

The texts are read from the library's sources (base/ request/ payment/ satispay/ driver/ io/,
files of tests and test doubles left out) wherever a message is made:

    throw EQVError(<text>)                 EHttpsFailure(<kind>, <text>, ...)
    aResult.ErrorText = <text>;            SetCustomError(<code>, <text>)
    Fail(<text>)  FailWithCryptoError(<text>)

A text is a sum of pieces: string literals stay as they are, anything computed becomes the
placeholder "…" (a name given a literal in the same file, such as kMissingPaymentId, is
replaced by that literal). The helpers that build a message from their arguments are
expanded as they build it (NodeError, Quoted, Decode, ReadKeyword, see HELPERS). A text
with no letter of its own ("… …": a status and a reason phrase from the service) is the
outside world's, not the library's, and is not held to the table; but a message made from a
literal with letters that comes out without any (a new helper that builds a text from its
arguments) fails the check until HELPERS learns how that helper builds it.

The table is the one between <!-- error-texts --> and <!-- /error-texts --> in the guide;
its first column shows each text in backticks, "…" where a part varies, CR LF as \\r\\n.
Every text of the code must be a row of the table, and every row a text of the code.

Usage: error_table_test.py <source root> <guide.md>         check
       error_table_test.py <source root> --list             print the texts of the code
"""
import os
import re
import sys

FOLDERS = ['base', 'request', 'payment', 'satispay', 'driver', 'io']
# Tests, their support files and test doubles: their texts never reach a till.
TEST_FILE = re.compile(r'_test(_support|_server)?(_win|_posix)?\.(cc|h)$|(^|/)(fake_|test_)')
HOLE = '…'

# Where a message is made: the call's opening (up to its argument list) and which
# argument is the text.
SITES = [
    (re.compile(r'\bEQVError\s*\('), 0),
    (re.compile(r'\bEHttpsFailure\s*\('), 1),
    (re.compile(r'\bSetCustomError\s*\('), 1),
    # satispay/rsa*.cc; the payment journal's own Fail takes a narrow text and is the
    # "Payment journal …" site above.
    (re.compile(r'\bFail\s*\((?=\s*u")'), 0),
]
ASSIGNED = re.compile(r'\bErrorText\s*=(?!=)')
LITERAL = re.compile(r'u?"((?:[^"\\]|\\.)*)"')
CONSTANT = re.compile(r'\b(k[A-Z]\w*)(?:\[\])?\s*=\s*((?:u?"(?:[^"\\]|\\.)*"\s*)+)[;,]')


def strip_comments(code):
    """The code with comments blanked out; string literals kept."""
    out, i, n = [], 0, len(code)
    while i < n:
        if code.startswith('//', i):
            j = code.find('\n', i)
            i = n if j < 0 else j
        elif code.startswith('/*', i):
            j = code.find('*/', i + 2)
            i = n if j < 0 else j + 2
        elif code[i] in '"\'':
            j = skip_quoted(code, i)
            out.append(code[i:j])
            i = j
        else:
            out.append(code[i])
            i += 1
    return ''.join(out)


def skip_quoted(code, i):
    """The index after the string or character literal that starts at code[i]."""
    quote, i = code[i], i + 1
    if quote == "'" and not (code[i] == '\\' or code[i + 1] == "'"):
        return i  # a digit separator (1'000), not a character
    while code[i] != quote:
        i += 2 if code[i] == '\\' else 1
    return i + 1


def statement_end(code, i):
    """The index of the ';' that ends the statement going on at code[i]."""
    while code[i] != ';':
        i = skip_quoted(code, i) if code[i] in '"\'' else i + 1
    return i


def balanced(code, start):
    """The end of the expression opened at code[start] ('(') and its arguments at top level."""
    depth, i, args, begin = 0, start, [], start + 1
    while i < len(code):
        c = code[i]
        if c in '"\'':
            i = skip_quoted(code, i)
            continue
        if c in '([{':
            depth += 1
        elif c in ')]}':
            depth -= 1
            if depth == 0:
                args.append(code[begin:i].strip())
                return i, args
        elif c == ',' and depth == 1:
            args.append(code[begin:i].strip())
            begin = i + 1
        i += 1
    raise ValueError('unbalanced parentheses')


def split_sum(expr):
    """The terms of expr at top level, split at '+'."""
    terms, depth, begin, i = [], 0, 0, 0
    while i < len(expr):
        c = expr[i]
        if c in '"\'':
            i = skip_quoted(expr, i)
            continue
        if c in '([{':
            depth += 1
        elif c in ')]}':
            depth -= 1
        elif c == '+' and depth == 0:
            terms.append(expr[begin:i])
            begin = i + 1
        i += 1
    terms.append(expr[begin:])
    return [t.strip() for t in terms if t.strip()]


def unescape(body):
    """The text of a literal's body: escaped quotes and backslashes as themselves."""
    return (body.replace('\\"', '"').replace('\\\\', '\\'))


def literal_text(term):
    """The text of a term made only of string literals (u"a" u"b"), else None."""
    pieces = LITERAL.findall(term)
    if pieces and LITERAL.sub('', term).strip() in ('', 'std::u16string()', 'std::u16string'):
        return ''.join(unescape(p) for p in pieces)
    inner = re.fullmatch(r'std::u16string(?:_view)?\((.*)\)', term, re.S)
    if inner:
        return literal_text(inner.group(1).strip())
    return None


def call(term, name):
    """The arguments of term when it is a call of name(...), else None."""
    m = re.match(r'(?:\w+::)*' + name + r'(?:<[^>]*>)?\s*\(', term)
    if not m:
        return None
    end, args = balanced(term, m.end() - 1)
    return args if end == len(term) - 1 else None


def text_of(expr, constants):
    """The message that expr makes, its computed parts as HOLE."""
    out = []
    for term in split_sum(expr):
        out.append(term_text(term, constants))
    text = ''.join(out)
    return re.sub(HOLE + '+', HOLE, text)


def term_text(term, constants):
    literal = literal_text(term)
    if literal is not None:
        return literal
    if term in constants:
        return constants[term]
    for name, expand in HELPERS.items():
        args = call(term, name)
        if args is not None:
            return expand(args, constants)
    return HOLE


def _format(args, constants):
    text = text_of(args[-1], constants)
    return text.replace('%s', HOLE)


# The helpers that build a message from their arguments, expanded as they build it.
HELPERS = {
    # request/rpt_util.cc: "Error in processing node <name> as <type>." CR LF <reason>
    'NodeError': lambda a, k: ('Error in processing node ' + HOLE + ' as ' + text_of(a[1], k) +
                               '.\\r\\n' + text_of(a[2], k)),
    # request/rpt_util.cc: the text in single quotes, then the tail
    'Quoted': lambda a, k: "'" + HOLE + "'" + text_of(a[1], k),
    # request/rpt_util_codecs.cc: the format with "%s" replaced by the value
    'Decode': _format,
    # satispay/rsa*.cc: the text, then the crypto library's last error
    'FailWithCryptoError': lambda a, k: text_of(a[0], k) + HOLE,
    # request/payment_sections.cc: <prefix><value> invalid. Allowed values are: <allowed>.
    'ReadKeyword': lambda a, k: (text_of(a[4], k) + HOLE + ' invalid. Allowed values are: ' +
                                 text_of(a[5], k) + '.'),
}


def sites(code):
    """Every message expression in code (comments removed)."""
    for pattern, index in SITES:
        for m in pattern.finditer(code):
            if re.search(r'(void|EQVError|class)\s+$', code[max(0, m.start() - 12):m.start()]):
                continue  # a declaration or definition, not a use
            _, args = balanced(code, m.end() - 1)
            if len(args) > index:
                yield args[index]
    for m in ASSIGNED.finditer(code):
        end = statement_end(code, m.end())
        yield code[m.end():end].strip()
    # The helpers that build a text themselves are sites too, wherever they are called.
    for name in ('NodeError', 'Decode', 'ReadKeyword', 'FailWithCryptoError'):
        for m in re.finditer(r'\b' + name + r'(?:<[^>]*>)?\s*\(', code):
            if re.search(r'(EQVError|Enum|void)\s+$', code[max(0, m.start() - 12):m.start()]):
                continue
            end, _ = balanced(code, m.end() - 1)
            yield code[m.start():end + 1]


def code_texts(root):
    """{text: file} of every message of the sources, and the messages that could not be read."""
    texts, unreadable = {}, []
    for folder in FOLDERS:
        for dirpath, _, files in os.walk(os.path.join(root, folder)):
            for name in sorted(files):
                path = os.path.join(dirpath, name)
                rel = os.path.relpath(path, root)
                if not name.endswith(('.cc', '.h')) or TEST_FILE.search(rel):
                    continue
                code = strip_comments(open(path, encoding='utf-8').read())
                constants = {m.group(1): literal_text(m.group(2).strip())
                             for m in CONSTANT.finditer(code)}
                for expr in sites(code):
                    text = text_of(expr, constants)
                    if re.search(r'[A-Za-z]', text):
                        if '%s' not in text:  # the format parameter inside Decode itself
                            texts.setdefault(text, rel)
                    elif any(re.search(r'[A-Za-z]', p) for p in LITERAL.findall(expr)):
                        unreadable.append(f'{rel}: {" ".join(expr.split())}')
    return texts, unreadable


def table_texts(guide):
    m = re.search(r'<!-- error-texts -->(.*?)<!-- /error-texts -->', guide, re.S)
    if not m:
        raise SystemExit('the guide has no error table (<!-- error-texts --> ... <!-- /error-texts -->)')
    rows = {}
    for line in m.group(1).splitlines():
        cells = line.split(' | ')
        if not line.startswith('| `') or len(cells) < 2:
            continue
        first = cells[0][2:]
        for text in re.findall(r'`([^`]+)`', first):
            rows[text.replace('&#124;', '|')] = line
    return rows


def main():
    if len(sys.argv) < 3:
        raise SystemExit(__doc__)
    texts, unreadable = code_texts(sys.argv[1])
    for site in unreadable:
        print(f'a message whose text this check cannot read: {site}')
    if sys.argv[2] == '--list':
        for text, path in sorted(texts.items()):
            print(f'{path}: {text}')
        return 0
    rows = table_texts(open(sys.argv[2], encoding='utf-8').read())
    missing = sorted(t for t in texts if t not in rows)
    stale = sorted(t for t in rows if t not in texts)
    for text in missing:
        print(f'missing from the error table: `{text}` ({texts[text]})')
    for text in stale:
        print(f'in the error table but made nowhere in the code: `{text}`')
    print(f'{len(texts)} texts in the code, {len(rows)} in the table')
    return 1 if missing or stale or unreadable else 0


if __name__ == '__main__':
    sys.exit(main())
