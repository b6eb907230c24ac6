// The security layer's side of the engine: it installs the engine's
// security hooks (sealing, tickets, the handshake, session key changes and
// retirement) and the environment that the security object runs in (the
// calling thread's instance, its trace stream, its RPC thread and its user
// blacklist), and makes every RPC server serve the authentication program.
//
// InstallConnectionSecurity is called once before the engine starts (the
// blocking facade does so); later calls do nothing. Everything it installs
// lives for the life of the process.
#pragma once

namespace tyrn::fs {

void InstallConnectionSecurity();

}  // namespace tyrn::fs
