// The hosted build's string table, compiled by rcgen from the same resource
// script that windres compiles for the windows build, in plain C++ terms so
// that the tests need not see the platform's headers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct HostedString {
    uint16_t lang;
    uint16_t id;
    std::u16string text;
};

std::vector<HostedString> hosted_strings();
