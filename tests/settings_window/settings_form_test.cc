// The fields: which typed values are refused and why, and what OK writes.
#include "settings_window/settings_form.h"

#include <gtest/gtest.h>

namespace {

// One typed text and the exact reason expected beside its field.
struct ProblemCase {
  FormField field;
  const char* text;
  const char* problem;  // "" when taken
};

// Each limit is tried on both sides, such as 65534 and 65535. Digits too many for a 32-bit number
// still count as out of range, while a sign, a hex prefix or a decimal point makes the text no
// whole number. Blanks around a value are allowed, blanks within an address are not.
TEST(SettingsForm, RefusesWhatIsOutOfRangeOrNotANumberAndNeverBringsItIntoRange) {
  const ProblemCase cases[] = {
      {FormField::kAddress, "127.0.0.1", ""},
      {FormField::kAddress, "  module.example  ", ""},
      {FormField::kAddress, "", "Type the module's host name or IP address"},
      {FormField::kAddress, "   ", "Type the module's host name or IP address"},
      {FormField::kAddress, "two words", "A host name or address has no blanks, quotes or ';'"},
      {FormField::kAddress, "\"quoted\"", "A host name or address has no blanks, quotes or ';'"},
      {FormField::kAddress, "host;comment", "A host name or address has no blanks, quotes or ';'"},
      {FormField::kPort, "1", ""},
      {FormField::kPort, "65534", ""},
      {FormField::kPort, " 9761 ", ""},
      {FormField::kPort, "0", "Out of range: 1 to 65534"},
      {FormField::kPort, "65535", "Out of range: 1 to 65534"},
      {FormField::kPort, "99999999999", "Out of range: 1 to 65534"},
      {FormField::kPort, "-5", "Not a whole number: type 1 to 65534"},
      {FormField::kPort, "+5", "Not a whole number: type 1 to 65534"},
      {FormField::kPort, "0x10", "Not a whole number: type 1 to 65534"},
      {FormField::kPort, "", "Not a whole number: type 1 to 65534"},
      {FormField::kKeepalivePeriod, "100", ""},
      {FormField::kKeepalivePeriod, "3600000", ""},
      {FormField::kKeepalivePeriod, "99", "Out of range: 100 to 3600000 ms"},
      {FormField::kKeepalivePeriod, "3600001", "Out of range: 100 to 3600000 ms"},
      {FormField::kKeepalivePeriod, "2.5", "Not a whole number: type 100 to 3600000 (ms)"},
  };
  for (const ProblemCase& c : cases) {
    EXPECT_EQ(FieldProblem(c.field, c.text), c.problem) << '"' << c.text << '"';
  }
  // The longest name taken and the shortest refused.
  EXPECT_EQ(FieldProblem(FormField::kAddress, std::string(253, 'a')), "");
  EXPECT_EQ(FieldProblem(FormField::kAddress, std::string(254, 'a')),
            "Too long for a host name (253 at most)");
}

// The fields as they stand when the window opens, before the user types. Each call builds the same
// values, so a test can use one copy as the opened state and change another.
FormFields Opened() {
  Settings read;
  read._device.address = "10.0.0.5";
  read._device.port = 9761;
  read._device.keepalivePeriodMs = 10000;
  read._device.inputVariables = false;
  read.Logging.logToFile = true;
  return FieldsOf(read);
}

// Values are compared, not texts: "09761" is still 9761, and the blanks around the address do not
// count, so neither becomes a change.
TEST(SettingsForm, OkWritesOnlyTheValuesTheUserChanged) {
  const FormFields opened = Opened();
  EXPECT_EQ(opened.port, "9761");
  EXPECT_EQ(opened.keepalivePeriod, "10000");
  FormFields now = opened;
  now.address = " 10.0.0.5 ";  // the same value, typed with blanks
  now.port = "09761";
  now.keepalivePeriod = "250";
  now.inputVariables = true;
  SettingsEdit edit;
  FormField refused;
  ASSERT_TRUE(EditOf(opened, now, &edit, &refused));
  // A member left unset means that the key in the file is not touched. These checks ask whether a
  // value is set at all, the ones with EXPECT_EQ ask which value it is.
  EXPECT_FALSE(edit.address);
  EXPECT_FALSE(edit.port);
  EXPECT_EQ(edit.keepalivePeriodMs, 250);
  EXPECT_EQ(edit.inputVariables, true);
  EXPECT_FALSE(edit.logToFile);

  // The blank in front is dropped from what is saved.
  now.address = " other.example";
  now.logToFile = false;
  ASSERT_TRUE(EditOf(opened, now, &edit, &refused));
  EXPECT_EQ(edit.address, "other.example");
  // This is a set value of false, which turns logging off; an unset member would leave LogToFile
  // as it is.
  EXPECT_EQ(edit.logToFile, false);
}

// Port and keepalive period are both wrong, and the port is the one named because it comes first.
// The edit is filled only when all fields are good, so a caller never gets half of one.
TEST(SettingsForm, ARefusedFieldWritesNothingAndNamesTheFirst) {
  FormFields now = Opened();
  now.port = "65535";
  now.keepalivePeriod = "5";
  SettingsEdit edit;
  edit.address = "left alone";
  // Starts at another field than the expected one, so the check below proves that EditOf set it.
  FormField refused = FormField::kAddress;
  EXPECT_FALSE(EditOf(Opened(), now, &edit, &refused));
  EXPECT_EQ(refused, FormField::kPort);
  EXPECT_EQ(edit.address, "left alone");
}

}  // namespace
