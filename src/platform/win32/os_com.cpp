// COM for worker threads: a multithreaded apartment per thread.
#include <objbase.h>

#include "platform/com.h"

namespace quorvel {

bool InitializeComForThread() {
  // S_OK and S_FALSE (already initialised as MTA) both count and must be balanced;
  // RPC_E_CHANGED_MODE (the thread is an STA) must not be.
  return SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
}

void UninitializeCom() { CoUninitialize(); }

}  // namespace quorvel
