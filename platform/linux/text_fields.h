// Small parsers for the fields of sysfs and uevent text.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform::linux_face {

// A number of 1 to `maxDigits` digits in base 10 or 16, nothing else.
std::optional<unsigned> ParseNumber(std::string_view text, unsigned base, std::size_t maxDigits);

// The `index`th part of `text` split at `separator`; empty if there is none.
std::string_view Field(std::string_view text, std::size_t index, char separator);

// A USB device's kernel name: bus, "-", then the port chain with "." between
// hops, each a number ("1-1", "3-2.4"). Interfaces ("1-1:1.0") are not.
bool IsUsbPortName(std::string_view name);
// A root hub's kernel name, "usb" and its bus number.
bool IsRootHubName(std::string_view name);

// UTF-8 from the kernel (a USB string descriptor) as wide text; a byte that
// starts no valid sequence becomes U+FFFD.
std::wstring WidenUtf8(std::string_view bytes);

}  // namespace platform::linux_face
