// A Connection is broken by its own disconnect(), not found as an object.
// expect-error: call disconnect() on the Connection that connect() returned
// expect-error-count: 1
// expect-lines-at-most: 20
#include <zarn/zarn.h>

void print(int) {}

int main()
{
    Zarn::Signal<void(int)> signal;
    Zarn::Connection connection = signal.connect(&print);
    signal.disconnect(connection);
}
