#include "platform/com.h"

namespace quorvel {

// There is no COM here: nothing to initialise or balance.
bool InitializeComForThread() { return false; }
void UninitializeCom() {}

}  // namespace quorvel
