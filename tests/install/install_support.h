// Shared by the install tests: installing the build into a prefix, and the
// files and modes of a tree.
#pragma once

#include <map>
#include <string>

#include "run.h"

// cmake --install of the hosted build into prefix.
lt::RunResult install_into(const std::string& prefix);

// Every file and directory under root (relative path, directories with a
// trailing slash) with its permission bits.
std::map<std::string, unsigned> tree_modes(const std::string& root);

// What an installation holds under usr_prefix ("" for a prefix other than
// /usr, "usr/" for a package root): files and the directories that hold
// them.
std::map<std::string, unsigned> expected_tree(const std::string& usr_prefix);
