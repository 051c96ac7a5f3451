// Who and where: the computer's name and the name of the user the tool
// runs as, for the records of what a run did. Never fails: a name the
// system cannot give is "" (the record then says nothing rather than the
// wrong thing).
#pragma once

#include <string>

namespace platform {

// The system's name for this computer (the NetBIOS name on Windows, the
// host name elsewhere), UTF-8.
std::string ComputerName();
// The account the process runs as, UTF-8.
std::string UserName();

}  // namespace platform
