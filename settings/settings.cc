#include "settings/settings.h"

#include <cstdint>
#include <exception>

#include "os/file.h"
#include "os/ui.h"
#include "settings/file_contents.h"
#include "settings/ini_file.h"

namespace {

const char kFrmMain[] = "frmMain";
const char kDevice[] = "Device";
const char kLogging[] = "Logging";

// A window size below minimum, or more than 20 pixels beyond the screen,
// falls back to minimum.
int32_t CheckSize(int32_t size, int32_t minimum, int32_t screen) {
  // The sum is in 64 bits so that a screen value near the 32-bit maximum cannot overflow. With a
  // screen of 1920, size 1940 is kept and 1941 gives minimum.
  if (size < minimum || static_cast<int64_t>(size) > static_cast<int64_t>(screen) + 20) {
    return minimum;
  }
  return size;
}

// Pulls a window edge onto the screen. Sums in 64 bits: any 32-bit value may
// stand in the file.
int32_t CheckPosition(int32_t position, int32_t size, int32_t screen) {
  // The far edge is settled last: on a screen of 1920, position 1800 with size 350 becomes 1570,
  // and a window of 1940 ends at -20 even though negative positions were raised to 0 first.
  if (position < 0) position = 0;
  if (static_cast<int64_t>(position) + size > screen) {
    int64_t fitted = static_cast<int64_t>(screen) - size;
    // Only the low end needs a clamp: in this branch fitted is less than position, so it cannot
    // pass the 32-bit maximum.
    if (fitted < INT32_MIN) fitted = INT32_MIN;
    position = static_cast<int32_t>(fitted);
  }
  return position;
}

// ReplacedValue keeps a reason as a bare pointer, so these texts must outlive every result that
// carries them.
const char kNotANumber[] = "not a whole number";
const char kOutOfRange[] = "out of range";
const char kOffScreen[] = "off the screen";

// Reads keys from one file and notes every value that is there but not used
// as it stands.
class KeyReader {
 public:
  // Neither argument is copied: both must outlive the reader. A null replaced turns the notes off.
  KeyReader(const IniFile& ini, std::vector<ReplacedValue>* replaced)
      : ini_(ini), replaced_(replaced) {}

  int32_t Integer(const char* section, const char* key, int32_t fallback) {
    std::string text;
    int32_t value = fallback;
    // ParseIniInteger leaves value alone when it fails, so fallback stands. A missing key stops at
    // the first test and gives fallback without a note.
    if (ini_.FindValue(section, key, &text) && !ParseIniInteger(Buffered(text), &value)) {
      Note(key, text, std::to_string(fallback), kNotANumber);
    }
    return value;
  }

  bool Bool(const char* section, const char* key, bool fallback) {
    return Integer(section, key, fallback ? 1 : 0) != 0;
  }

  // A plain decimal whole number (a sign allowed) from lowest to highest,
  // blanks around it allowed; anything else in the file gives fallback. The key is optional:
  // absent, it gives fallback unnoted.
  int32_t WholeNumberIn(const char* section, const char* key, int32_t lowest, int32_t highest,
                        int32_t fallback) {
    std::string text;
    if (!ini_.FindValue(section, key, &text)) return fallback;
    const std::string value = Buffered(text);
    // Blanks can still stand here if they were inside the quotes, which FindValue takes off
    // without trimming again.
    const size_t first = value.find_first_not_of(" \t");
    const size_t last = value.find_last_not_of(" \t");
    const std::string digits =
        first == std::string::npos ? std::string() : value.substr(first, last - first + 1);
    const size_t sign = !digits.empty() && (digits[0] == '-' || digits[0] == '+') ? 1 : 0;
    // The first test catches an empty value and a lone sign, so digits[0] exists further down.
    // Eleven digits fail even with leading zeros, and so does "0x64", which Integer would accept.
    if (digits.size() == sign || digits.size() > sign + 10 ||
        digits.find_first_not_of("0123456789", sign) != std::string::npos) {
      Note(key, text, std::to_string(fallback), kNotANumber);
      return fallback;
    }
    int64_t number = 0;  // at most ten digits: no overflow
    for (size_t i = sign; i < digits.size(); ++i) number = number * 10 + (digits[i] - '0');
    if (digits[0] == '-') number = -number;
    // Compared before narrowing: 4294967396 cast to 32 bits first would come out as 100 and could
    // pass.
    if (number < lowest || number > highest) {
      Note(key, text, std::to_string(fallback), kOutOfRange);
      return fallback;
    }
    return static_cast<int32_t>(number);
  }

  std::string String(const char* section, const char* key, const std::string& fallback) {
    std::string text;
    if (!ini_.FindValue(section, key, &text)) return fallback;
    std::string value = Buffered(text);
    if (value.size() < text.size()) {
      Note(key, text, "its first " + std::to_string(value.size()) + " bytes",
           "longer than the buffer");
    }
    return value;
  }

  // used is what a check made of read, a value of key; noted when it differs
  // and the key is in the file.
  int32_t Checked(const char* section, const char* key, int32_t read, int32_t used,
                  const char* reason) {
    if (used == read || replaced_ == nullptr) return used;
    // Integer may have noted this key already. With "AppHeight=abc" and a screen height of 240,
    // the fallback 300 exceeds 260, so the note's used goes from 300 to 200 and its first reason
    // stays. The match is by key name alone, so names must differ across sections.
    for (ReplacedValue& note : *replaced_) {
      if (note.key == key) {
        note.used = std::to_string(used);
        return used;
      }
    }
    std::string text;
    if (ini_.FindValue(section, key, &text)) Note(key, text, std::to_string(used), reason);
    return used;
  }

 private:
  static std::string Buffered(const std::string& text) {
    return text.size() < kIniValueBuffer ? text : text.substr(0, kIniValueBuffer - 1);
  }
  void Note(const char* key, const std::string& value, const std::string& used,
            const char* reason) {
    if (replaced_ != nullptr) replaced_->push_back({key, value, used, reason});
  }

  const IniFile& ini_;
  std::vector<ReplacedValue>* replaced_;
};

}  // namespace

Settings::_device::_device() : address("192.168.0.6"), port(9761) {}

SettingsResult Settings::Read(const std::string& path) {
  int width = 0;
  int height = 0;
  os::PrimaryScreenSize(&width, &height);
  return Read(path, width, height);
}

SettingsResult Settings::Read(const std::string& path, int32_t width, int32_t height) {
  SettingsResult result;
  // Cleared first, so that an exception on the way leaves it false and Write then keeps off an
  // existing file.
  fileRead = false;
  screenWidth = width;
  screenHeight = height;
  try {
    IniFile ini(path, &kSystemRetryClock);
    ReadFrom(ini, screenWidth, screenHeight, &result.replaced);
    // A missing file counts as readable with empty bytes, which lets a later Write create it.
    fileRead = ini.Readable();
    fileBytes = ini.Bytes();
    result.done = ini.Readable();
    result.failure = ini.ReadFailure();
  } catch (const std::exception& error) {
    result.failure = error.what();
  } catch (...) {
    result.failure = "unknown error";
  }
  return result;
}

void Settings::ReadFrom(const IniFile& ini, int32_t screenWidth, int32_t screenHeight,
                        std::vector<ReplacedValue>* replaced) {
  KeyReader in(ini, replaced);
  frmMain.width = in.Integer(kFrmMain, "AppWidth", 350);
  frmMain.height = in.Integer(kFrmMain, "AppHeight", 300);
  frmMain.width = in.Checked(kFrmMain, "AppWidth", frmMain.width,
                             CheckSize(frmMain.width, 250, screenWidth), kOutOfRange);
  frmMain.height = in.Checked(kFrmMain, "AppHeight", frmMain.height,
                              CheckSize(frmMain.height, 200, screenHeight), kOutOfRange);
  frmMain.positionX = in.Integer(kFrmMain, "AppPositionX", 30);
  frmMain.positionY = in.Integer(kFrmMain, "AppPositionY", 30);
  // Uses the width already checked above; the raw one from the file could push the window to a
  // wrong place.
  frmMain.positionX =
      in.Checked(kFrmMain, "AppPositionX", frmMain.positionX,
                 CheckPosition(frmMain.positionX, frmMain.width, screenWidth), kOffScreen);
  frmMain.positionY =
      in.Checked(kFrmMain, "AppPositionY", frmMain.positionY,
                 CheckPosition(frmMain.positionY, frmMain.height, screenHeight), kOffScreen);
  frmMain.maximized = in.Bool(kFrmMain, "Maximized", false);
  frmMain.alwaysOnTop = in.Bool(kFrmMain, "AlwaysOnTop", false);
  // Address and Port fall back to the values held at the call, which on a fresh object are the
  // constructor's.
  _device.address = in.String(kDevice, "Address", _device.address);
  _device.port = in.Integer(kDevice, "Port", _device.port);
  if (_device.port < 1 || _device.port > 65534) {
    _device.port = in.Checked(kDevice, "Port", _device.port, 9761, kOutOfRange);
  }
  // Only the text 1 counts; "01" or "true" reads as false and is not noted.
  _device.inputVariables = ini.ReadString(kDevice, "InputVariables", "") == "1";
  _device.keepalivePeriodMs =
      in.WholeNumberIn(kDevice, "KeepalivePeriod", _device::kShortestKeepaliveMs,
                       _device::kLongestKeepaliveMs, _device::kDefaultKeepaliveMs);
  Logging.logToFile = in.Bool(kLogging, "LogToFile", false);
  Logging.maxUiLogLines = in.Integer(kLogging, "MaxUiLogLines", 1000);
}

SettingsResult Settings::Write(const std::string& path) {
  return Write(path, kSystemRetryClock);
}

// Each try looks at the file as it is just then: a save made while an
// earlier try waited (an editor that held the file, then wrote it) is read
// before anything is written over it.
SettingsResult Settings::Write(const std::string& path, const RetryClock& clock) {
  SettingsResult result;
  try {
    const int64_t deadlineUs = clock.nowUs() + kWriteForUs;
    std::string edited;     // the edited bytes seen by the last try, to see them settle
    int64_t editedAtUs = 0;  // when they were first seen
    bool newFileKept = false;
    for (;;) {
      const IniFile ini(path);
      std::string why;
      bool wait = false;
      if (!fileRead && ini.Exists()) {
        result.failure = "it was not read, so it is left as it is";
        return result;
      }
      if (ini.Busy()) {
        why = "it is held by another program: " + ini.ReadFailure();
        wait = true;
      } else if (fileRead && ini.Exists() && ini.Readable() && ini.Bytes() != fileBytes) {
        // An editor's save in steps (emptied, then written) is taken only
        // once it stands still: never an empty file, never one that changed
        // since the last look.
        // Settled: no other program has it open for writing any more (where
        // the system tells), or else the same on two looks and not written
        // for kSettleUs (by the file's own time, or else by the looks).
        const bool sameAsLastLook = ini.Bytes() == edited;
        if (!sameAsLastLook) {
          edited = ini.Bytes();
          const int64_t age = os::FileAgeUs(path.c_str());
          editedAtUs = clock.nowUs() - (age > 0 ? age : 0);
        }
        std::string closed;
        const bool saved = os::kFileWritersShow &&
                           ReadFileContentsWithoutWriters(path, &closed) == FileReadResult::kRead &&
                           closed == ini.Bytes();
        if (ini.Bytes().empty() ||
            (!saved && (!sameAsLastLook || clock.nowUs() - editedAtUs < kSettleUs))) {
          why = ini.Bytes().empty() ? "it is empty, perhaps half written"
                                    : "it is being changed by another program";
          wait = true;
        } else {
          ReadAgain(ini, &result);
        }
      }
      if (!wait) {
        IniFile out = ini;
        WriteTo(&out);
        switch (out.TryUpdateFile(&why, &newFileKept)) {
          case ReplaceResult::kDone:
            // What it wrote is known now, as if it had read it.
            fileRead = true;
            fileBytes = out.Text();
            result.done = true;
            return result;
          case ReplaceResult::kBusy:
          case ReplaceResult::kChanged:
            wait = true;
            break;
          case ReplaceResult::kFailed:
            break;
        }
      }
      if (!wait || clock.nowUs() >= deadlineUs) {
        result.failure = why;
        result.valuesAt = newFileKept ? ReplacementPath(path) : std::string();
        return result;
      }
      clock.sleepMs(BusyRetry::kStepMs);
    }
  } catch (const std::exception& error) {
    result.failure = error.what();
  } catch (...) {
    result.failure = "unknown error";
  }
  return result;
}

void Settings::ReadAgain(const IniFile& ini, SettingsResult* result) {
  // Must be copied before ReadFrom overwrites the fields, or ChangedValues would find no
  // difference.
  const Settings before = *this;
  // Not read before, only written: the screen is not known yet.
  if (screenWidth == 0 && screenHeight == 0) os::PrimaryScreenSize(&screenWidth, &screenHeight);
  ReadFrom(ini, screenWidth, screenHeight, &result->replaced);
  fileRead = true;
  fileBytes = ini.Bytes();
  result->readAgain = true;
  result->changes = ChangedValues(before, *this);
}

// Values go out as they are held after the checks, so "AppWidth=0x15E" becomes 350, and a size
// that was replaced is replaced in the file too.
void Settings::WriteTo(IniFile* ini) const {
  ini->WriteInteger(kFrmMain, "AppWidth", frmMain.width);
  ini->WriteInteger(kFrmMain, "AppHeight", frmMain.height);
  ini->WriteInteger(kFrmMain, "AppPositionX", frmMain.positionX);
  ini->WriteInteger(kFrmMain, "AppPositionY", frmMain.positionY);
  ini->WriteBool(kFrmMain, "Maximized", frmMain.maximized);
  ini->WriteBool(kFrmMain, "AlwaysOnTop", frmMain.alwaysOnTop);
  ini->WriteString(kDevice, "Address", _device.address);
  ini->WriteInteger(kDevice, "Port", _device.port);
  ini->WriteBool(kLogging, "LogToFile", Logging.logToFile);
  ini->WriteInteger(kLogging, "MaxUiLogLines", Logging.maxUiLogLines);
}

namespace {

void Compare(const char* key, const std::string& before, const std::string& after,
             std::vector<std::string>* lines) {
  if (before != after) {
    lines->push_back(std::string("Settings: ") + key + " changed from " + before + " to " + after);
  }
}

// Takes the bool fields as well, which therefore show as 0 and 1.
void Compare(const char* key, int32_t before, int32_t after, std::vector<std::string>* lines) {
  Compare(key, std::to_string(before), std::to_string(after), lines);
}

std::string InQuotes(const std::string& text) {
  return '"' + text + '"';
}

}  // namespace

// Follows the order of ReadFrom; a key added there needs a line here for its changes to be
// reported.
std::vector<std::string> ChangedValues(const Settings& before, const Settings& after) {
  std::vector<std::string> lines;
  Compare("AppWidth", before.frmMain.width, after.frmMain.width, &lines);
  Compare("AppHeight", before.frmMain.height, after.frmMain.height, &lines);
  Compare("AppPositionX", before.frmMain.positionX, after.frmMain.positionX, &lines);
  Compare("AppPositionY", before.frmMain.positionY, after.frmMain.positionY, &lines);
  Compare("Maximized", before.frmMain.maximized, after.frmMain.maximized, &lines);
  Compare("AlwaysOnTop", before.frmMain.alwaysOnTop, after.frmMain.alwaysOnTop, &lines);
  Compare("Address", InQuotes(before._device.address), InQuotes(after._device.address), &lines);
  Compare("Port", before._device.port, after._device.port, &lines);
  Compare("InputVariables", before._device.inputVariables, after._device.inputVariables, &lines);
  Compare("KeepalivePeriod", before._device.keepalivePeriodMs, after._device.keepalivePeriodMs,
          &lines);
  Compare("LogToFile", before.Logging.logToFile, after.Logging.logToFile, &lines);
  Compare("MaxUiLogLines", before.Logging.maxUiLogLines, after.Logging.maxUiLogLines, &lines);
  return lines;
}
