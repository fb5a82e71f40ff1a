#!/usr/bin/env python3
"""What contracts.py makes of the headers' comments: each case is a header
fragment and the lines its filtered form must hold; the filter never adds
or removes a line."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import contracts  # noqa: E402

CASES = [
    ("a comment directly above a member documents it, one in a body does not",
     """namespace Zarn {
// A widget.
class Widget {
public:
    // Draws it.
    void draw()
    {
        // not documentation
        paint();
    }
};
}
""", ["/// A widget.", "    /// Draws it.", "        // not documentation"]),
    ("a blank line, a banner, an access section or a directive ends a comment",
     """namespace Zarn {
// stands apart

int a();
// ------
int b();
class C {
    // before the section
public:
    int c();
    // before a directive
#if X
    int d();
#endif
};
}
""", ["// stands apart", "    // before the section", "    // before a directive"]),
    ("an overload, a deleted member and a re-exported base member",
     """namespace Zarn {
class S : Base {
public:
    // Connects.
    template <class T,
              class = std::enable_if_t<std::is_pointer_v<T>>>
    int connect(T t);

    template <class T>
    int connect(Group g, T t);
    S(const S&) = delete;
    // As Base's.
    using Base::block;
    using Base::unblock;
    int other();
};
}
""", ["    /** \\overload */ template <class T>", "    /** Not offered. */ S(const S&) = delete;",
      "    /** As Base's. */ using Base::unblock;", "    int other();"]),
    ("text is escaped outside code spans",
     """namespace Zarn {
// Signal<void(int)>& and a::b, but `x<y> & z` as written; 100% #1 @me \\n
int f();
}
""", ["/// Signal\\<void(int)\\>\\& and a\\::b, but `x<y> & z` as written; 100\\% \\#1 \\@me \\\\n"]),
    ("the machinery classes are hidden with their comments",
     """namespace Zarn {
class SignalNode;
// A node.
class ZARN_API SlotNode : public NodeBase {
public:
    // Not shown.
    int f(); // trailing
}; // end
// Shown.
class Connection {};
}
""", ["/** \\cond */ class SignalNode; /** \\endcond */", "/** \\cond */ // A node.",
      "    // Not shown.", "}; /** \\endcond */ // end", "/// Shown."]),
]


class ContractsFilter(unittest.TestCase):
    def test_cases(self):
        for title, header, expected in CASES:
            with self.subTest(title):
                lines = header.splitlines(keepends=True)
                filtered = contracts.filter_lines(lines)
                self.assertEqual(len(filtered), len(lines))
                got = [line.rstrip("\n") for line in filtered]
                for line in expected:
                    self.assertIn(line, got)


if __name__ == "__main__":
    unittest.main()
