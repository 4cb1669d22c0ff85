#include "report/json_line.h"

#include <nlohmann/json.hpp>

#include "platform/error_text.h"
#include "platform/base/format.h"
#include "report/run_events.h"
#include "report/utf8.h"

std::string Hex4(std::uint16_t value) { return Utf8(platform::Format(L"%04X", value)); }

nlohmann::ordered_json ErrorObject(DWORD code, const std::string& what) {
  nlohmann::ordered_json error{{"code", code}, {"text", Utf8(platform::SystemErrorText(code))}};
  if (!what.empty()) error["what"] = what;
  return error;
}

std::string JsonLine(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', true, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

void AddConfirmation(nlohmann::ordered_json& object, const std::optional<NormalModeBoard>& board) {
  object["confirmed"] = board.has_value();
  if (!board) return;
  object["normal_mode"] = {
      {"vid", Hex4(board->vendorId)}, {"pid", Hex4(board->productId)}, {"bcd_device", Hex4(board->bcdDevice)}};
}
