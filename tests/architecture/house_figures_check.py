#!/usr/bin/python3
"""The size figures' function scan over a scratch C++ tree: comments, strings,
character literals and preprocessor lines hide no braces; constructors with
initialiser lists, class members and qualified functions are found; lambdas and
nested blocks count inside their function; tables are no functions."""
import os
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                                "scripts"))
import house_figures  # noqa: E402

SNIPPET = r'''#include "base/Handles.h"
#define OPEN {
namespace {
const int kTable[] = {1, 2, 3};
struct Point {
    int x{0};
    int Sum() const { return x; }
};
}  // namespace

class CThing : public CBase {
public:
    CThing(int a) : m_a{a}, m_b(a) {
        m_c = 1'000;
    }
    void Run() override;
};

void CThing::Run() {
    const char* s = "}{";  // } {
    char c = '{';
    auto f = [&](int v) {
        /* { */ return v + 1;
    };
    const char* r = R"x(})x";
    if (c) {
        f(1);
    }
}

bool operator==(const Point& a, const Point& b) noexcept {
    return a.x == b.x;
}
'''

EXPECTED = [("Sum", 7, 1), ("CThing", 13, 3), ("CThing::Run", 19, 11), ("operator==", 31, 3)]


def main():
    found = house_figures.functions(SNIPPET)
    if found != EXPECTED:
        print("functions found: %r\nexpected:        %r" % (found, EXPECTED))
        return 1
    with tempfile.TemporaryDirectory() as tree:
        os.makedirs(os.path.join(tree, "base"))
        with open(os.path.join(tree, "base", "Thing.cpp"), "w") as f:
            f.write(SNIPPET)
        lines, files, funcs = house_figures.figures(tree)
        if lines["base"] != SNIPPET.count("\n") or files != [(SNIPPET.count("\n"), "base/Thing.cpp")]:
            print("lines counted: %r %r" % (lines, files))
            return 1
        if max(funcs)[0:2] != (11, "base/Thing.cpp:19"):
            print("longest function: %r" % (max(funcs),))
            return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
