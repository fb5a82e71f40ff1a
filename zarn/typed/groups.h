// Groups: an order for a signal's connections that does not depend on who
// connected first. This header holds only Group, the value that names one.
// Groups run in ascending order; inside a group, in the order of connection
// (connect_front puts a connection first in its group). A connection made
// without a group is in group 0.
#pragma once

namespace Zarn {

// The group a connection is placed in: group(n), or Group{n}.
struct Group {
    // Lower groups run first.
    int value;
};

// The group of that number: group(-1) runs before the connections made
// without a group.
constexpr Group group(int value)
{
    return Group{value};
}

} // namespace Zarn
