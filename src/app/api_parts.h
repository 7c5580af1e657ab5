#pragma once

#include "daemon/api/client_parts.h"

namespace qz {

class Client;

// The parts of the client that qzclientd's web API reads and drives.
daemon::api::ClientParts apiParts(Client &client);

} // namespace qz
