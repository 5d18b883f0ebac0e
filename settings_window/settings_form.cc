/*
 * Converts between the file's settings and the text in the window's fields, in both directions.
 * FieldsOf fills the fields, FieldProblem judges each typed text, and EditOf compares the fields
 * with those first shown to collect the changes. TrimBlanks and ParseWholeNumber sit under all the
 * checks, so a value is judged and saved by the same reading.
 */
#include "settings_window/settings_form.h"

#include "settings_window/printed.h"

namespace {

const char kBlanks[] = " \t";

// The longest name a name server answers for.
const size_t kLongestHostName = 253;

// Gives 0 for text that is refused; 0 is below the lowest port, so it cannot be mistaken for a
// typed one.
int32_t PortOf(const std::string& text) {
  int32_t port = 0;
  ParseWholeNumber(text, 1, 65534, &port);
  return port;
}

int32_t PeriodOf(const std::string& text) {
  int32_t period = 0;
  ParseWholeNumber(text, Settings::_device::kShortestKeepaliveMs,
                   Settings::_device::kLongestKeepaliveMs, &period);
  return period;
}

}  // namespace

std::string TrimBlanks(const std::string& text) {
  const size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string::npos) return std::string();
  // The text has a character that is no blank here, so the second search finds one as well.
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

FormFields FieldsOf(const Settings& settings) {
  FormFields fields;
  fields.address = settings._device.address;
  fields.port = std::to_string(settings._device.port);
  fields.keepalivePeriod = std::to_string(settings._device.keepalivePeriodMs);
  fields.inputVariables = settings._device.inputVariables;
  fields.logToFile = settings.Logging.logToFile;
  return fields;
}

bool ParseWholeNumber(const std::string& text, int64_t lowest, int64_t highest, int32_t* value) {
  const std::string digits = TrimBlanks(text);
  // Signs, points and inner blanks are refused. So are more than ten digits, even when leading
  // zeros make the number small.
  if (digits.empty() || digits.size() > 10 ||
      digits.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  int64_t number = 0;  // ten digits at most: no overflow
  for (char c : digits) number = number * 10 + (c - '0');
  // The range is checked in 64 bits, before the value is narrowed; highest must therefore fit in
  // 32 bits. On failure *value keeps what it had.
  if (number < lowest || number > highest) return false;
  *value = static_cast<int32_t>(number);
  return true;
}

std::string FieldProblem(FormField field, const std::string& text) {
  const std::string trimmed = TrimBlanks(text);
  switch (field) {
    case FormField::kAddress:
      if (trimmed.empty()) return "Type the module's host name or IP address";
      if (trimmed.size() > kLongestHostName) return "Too long for a host name (253 at most)";
      for (char c : trimmed) {
        // Blanks at the ends are already gone, so one found here is inside the name. The unsigned
        // cast keeps bytes from 0x80 up from counting as control characters where char is signed.
        if (c == ' ' || c == '\t' || c == '"' || c == '\'' || c == ';' ||
            static_cast<unsigned char>(c) < 0x20) {
          return "A host name or address has no blanks, quotes or ';'";
        }
      }
      return std::string();
    case FormField::kPort:
    case FormField::kKeepalivePeriod: {
      const bool port = field == FormField::kPort;
      const int64_t lowest = port ? 1 : Settings::_device::kShortestKeepaliveMs;
      const int64_t highest = port ? 65534 : Settings::_device::kLongestKeepaliveMs;
      int32_t value = 0;
      if (ParseWholeNumber(text, lowest, highest, &value)) return std::string();
      // Parsing has failed by now; this only chooses the wording. For a port, 70000 gives "Out of
      // range: 1 to 65534" and 12a gives "Not a whole number: type 1 to 65534".
      const bool digits =
          !trimmed.empty() && trimmed.find_first_not_of("0123456789") == std::string::npos;
      return Printed(digits ? "Out of range: %d to %d%s" : "Not a whole number: type %d to %d%s",
                     static_cast<int>(lowest), static_cast<int>(highest),
                     port     ? ""
                     : digits ? " ms"
                              : " (ms)");
    }
  }
  return std::string();
}

bool EditOf(const FormFields& opened, const FormFields& now, SettingsEdit* edit,
            FormField* refused) {
  // In the order of kTypedFields, which the loop reads by the same index.
  const std::string* texts[] = {&now.address, &now.port, &now.keepalivePeriod};
  for (size_t i = 0; i < 3; ++i) {
    // All typed fields are checked before *edit is touched, even those the user left alone.
    if (!FieldProblem(kTypedFields[i], *texts[i]).empty()) {
      *refused = kTypedFields[i];
      return false;
    }
  }
  *edit = SettingsEdit();
  const std::string address = TrimBlanks(now.address);
  if (address != opened.address) edit->address = address;
  // Numbers are compared, not their text: 0502 typed over 502 is no change.
  if (PortOf(now.port) != PortOf(opened.port)) edit->port = PortOf(now.port);
  if (PeriodOf(now.keepalivePeriod) != PeriodOf(opened.keepalivePeriod)) {
    edit->keepalivePeriodMs = PeriodOf(now.keepalivePeriod);
  }
  if (now.inputVariables != opened.inputVariables) edit->inputVariables = now.inputVariables;
  if (now.logToFile != opened.logToFile) edit->logToFile = now.logToFile;
  return true;
}
