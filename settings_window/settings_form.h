// The settings window's fields: what it shows of the file, why a typed value
// is refused, and what OK writes.
#pragma once

#include <cstdint>
#include <string>

#include "settings/settings.h"
#include "settings/settings_edit.h"

// The fields as the user sees them: the numbers as typed.
struct FormFields {
  std::string address;
  std::string port;
  std::string keepalivePeriod;
  bool inputVariables = false;
  bool logToFile = false;
};

// The fields whose text may be refused.
enum class FormField { kAddress, kPort, kKeepalivePeriod };
inline constexpr FormField kTypedFields[] = {FormField::kAddress, FormField::kPort,
                                             FormField::kKeepalivePeriod};

// The fields for what the file holds, read as the plugin reads it.
FormFields FieldsOf(const Settings& settings);

// Why text is refused in field, in words for the window; empty when it is
// taken as it stands. Nothing is ever brought into range.
std::string FieldProblem(FormField field, const std::string& text);

// text without the blanks around it.
std::string TrimBlanks(const std::string& text);

// A whole number from lowest to highest, blanks around it allowed; false for
// anything else.
bool ParseWholeNumber(const std::string& text, int64_t lowest, int64_t highest, int32_t* value);

// What OK writes: each value the user changed from opened (the fields as
// the window opened). False, with the first refused field in *refused, when
// any field is refused: then nothing may be written.
bool EditOf(const FormFields& opened, const FormFields& now, SettingsEdit* edit,
            FormField* refused);
