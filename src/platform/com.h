#pragma once
// Per-thread COM initialisation (multithreaded apartment); no-ops where there is no COM.

namespace quorvel {

// Initialises COM for the calling thread; true when it must be balanced by UninitializeCom.
bool InitializeComForThread();
void UninitializeCom();

}  // namespace quorvel
