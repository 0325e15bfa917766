#pragma once

#include <array>
#include <string_view>

// The program's version table, key for key as its Russian version resource
// holds it (language 0x0419, code page 1251). The desktop entry repeats the
// two versions; the e2e install test keeps it in step with this header.
// The product version text stays "1.0.0.0" while its numeric form is the
// file version: the table has always had them so.
namespace VersionInfo {

inline constexpr std::array<unsigned short, 4> FileVersionNumber{1, 0, 2, 1};
inline constexpr std::array<unsigned short, 4> ProductVersionNumber{1, 0, 2, 1};

inline constexpr std::string_view FileVersion = "1.0.2.1";
inline constexpr std::string_view ProductVersion = "1.0.0.0";
inline constexpr std::string_view FileDescription = "Tarvek";
inline constexpr std::string_view InternalName = "Tarvek";
inline constexpr std::string_view LegalTrademarks = "Tarvek";
inline constexpr std::string_view OriginalFilename = "Tarvek";
inline constexpr std::string_view ProductName = "Tarvek";
inline constexpr std::string_view Comments = "Это необходимая человечеству программа доступна для всех!!!";

inline constexpr unsigned short Language = 0x0419;
inline constexpr unsigned short CodePage = 1251;

} // namespace VersionInfo
