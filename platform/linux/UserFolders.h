// Where the current user's files go on Linux, and which program this process runs.
// Follows the XDG base-directory and user-dirs conventions.
#pragma once

#include <string>

namespace Zento::Platform {

// $HOME, else the home folder of the user database entry; empty when neither is known.
std::string HomeFolder();

// XDG_DOCUMENTS_DIR from the user-dirs file ($XDG_CONFIG_HOME/user-dirs.dirs, default
// ~/.config/user-dirs.dirs) with "$HOME" expanded, else $HOME/Documents.
std::string DocumentsFolder();

// $XDG_DATA_HOME when absolute, else $HOME/.local/share.
std::string DataHomeFolder();

// Full path of the running executable (/proc/self/exe); empty when it cannot be read.
std::string ExecutablePath();

// File name of the running executable without its extension ("node" for /usr/bin/node).
std::string ExecutableStem();

}  // namespace Zento::Platform
