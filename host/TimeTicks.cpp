/*
 * Reads the platform's monotonic microsecond counter and wraps it as a TimeTicks.
 */
#include "host/TimeTicks.h"

#include "platform/Clock.h"

namespace Tavrik {

TimeTicks TimeTicks::Now() { return TimeTicks(Platform::MonotonicMicros()); }

}  // namespace Tavrik
