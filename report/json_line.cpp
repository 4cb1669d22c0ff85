/*
 * Turns values of a run into JSON members and writes finished objects as single lines. A device's
 * strings are escaped to printable ASCII before they enter an object, and JsonLine does JSON's own
 * escaping last, so a backslash in a serial number passes through both stages.
 */
#include "report/json_line.h"

#include <nlohmann/json.hpp>

#include "platform/error_text.h"
#include "platform/base/format.h"
#include "report/run_events.h"
#include "report/utf8.h"

std::string Hex4(std::uint16_t value) { return Utf8(platform::Format(L"%04X", value)); }

std::string EscapedUsbString(std::wstring_view text) {
  std::string escaped;
  for (const wchar_t c : text) {
    const auto code = static_cast<std::uint32_t>(c);
    if (code == '\\') {
      escaped += "\\\\";
    } else if (code >= 0x20 && code < 0x7F) {
      escaped += static_cast<char>(code);
    } else if (code > 0xFFFF && code <= 0x10FFFF) {
      // Where wchar_t holds whole code points: as the two units the device sent.
      escaped += Utf8(platform::Format(L"\\u%04X\\u%04X", 0xD800 + ((code - 0x10000) >> 10),
                                       0xDC00 + ((code - 0x10000) & 0x3FF)));
    } else {
      escaped += Utf8(platform::Format(L"\\u%04X", code & 0xFFFF));
    }
  }
  return escaped;
}

nlohmann::ordered_json ErrorObject(DWORD code, const std::string& what) {
  nlohmann::ordered_json error{{"code", code}, {"text", Utf8(platform::SystemErrorText(code))}};
  if (!what.empty()) error["what"] = what;
  return error;
}

std::string JsonLine(const nlohmann::ordered_json& value) {
  // -1 keeps the object on one line, `true` escapes all that is not ASCII, and `replace` puts
  // U+FFFD for invalid UTF-8, on which dump() would otherwise throw.
  return value.dump(-1, ' ', true, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

void AddConfirmation(nlohmann::ordered_json& object, const std::optional<NormalModeBoard>& board) {
  object["confirmed"] = board.has_value();
  if (!board) return;
  object["normal_mode"] = {
      {"vid", Hex4(board->vendorId)}, {"pid", Hex4(board->productId)}, {"bcd_device", Hex4(board->bcdDevice)}};
  if (board->serial) object["normal_mode"]["serial"] = EscapedUsbString(*board->serial);
}
