// Speaker lists compared as one line of words.
#pragma once

#include <string>
#include <vector>

inline std::string joined(const std::vector<std::string>& words)
{
    std::string text;
    for (const std::string& word : words) {
        text += (text.empty() ? "" : " ") + word;
    }
    return text;
}
