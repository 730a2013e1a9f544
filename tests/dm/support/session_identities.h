// The identities both sides of a test DM session use: the server id, the client's and the server's
// names, secrets and first nonces (Base64), as the test account states them and the scripted
// server (dm_server.py) checks them.
#pragma once

namespace tavi::test::dm {

inline constexpr char kServerId[] = "srvid";
inline constexpr char kClientName[] = "client-user";
inline constexpr char kClientSecret[] = "client-secret";
inline constexpr char kClientNonce[] = "Y2xpZW50LW5vbmNl";  // "client-nonce"
inline constexpr char kServerSecret[] = "server-secret";
inline constexpr char kServerNonce[] = "c2VydmVyLW5vbmNl";  // "server-nonce"

}  // namespace tavi::test::dm
