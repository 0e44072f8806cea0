// Keeping a user-interface thread responsive inside a long loop.
#pragma once

// Dispatches every message waiting for the calling thread (through compat::TheWindowSystem()), then
// sleeps 1 ms. Call it inside long loops on the thread that owns the windows to keep alive.
void PumpMessages();
