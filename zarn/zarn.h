// Zarn: typed signals and slots with tracked lifetimes. The header programs
// include: it includes every header of the library and holds nothing itself.
#pragma once

#include "zarn/object.h"
#include "zarn/signal.h"
#include "zarn/slot.h"
#include "zarn/typed/adaptors.h"
#include "zarn/typed/callees.h"
#include "zarn/typed/collectors.h"
#include "zarn/typed/connections.h"
#include "zarn/typed/describe.h"
#include "zarn/typed/dispatcher.h"
#include "zarn/typed/extended.h"
#include "zarn/typed/groups.h"
#include "zarn/typed/misuses.h"
#include "zarn/typed/node_calls.h"
#include "zarn/typed/overloads.h"
#include "zarn/typed/queue.h"
#include "zarn/typed/signals.h"
#include "zarn/typed/slots.h"

// Built on the signals above: an error in a signal or slot names the
// signal headers first, not this one.
#include "zarn/property.h"
