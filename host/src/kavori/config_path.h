// Configuration paths: "/A/B", "A/B" and "A//B/" name the same entry.
#pragma once

#include <string>
#include <vector>

// The path's components, without empty ones.
std::vector<std::wstring> SplitConfigPath(const wchar_t* path);
