/*
 * Puts files and settings into known states for the tests and reads them back in a form that
 * compares and prints. Assign and ValuesOf carry the same ten values between Settings and
 * SettingsValues, and CfgText renders them as the bytes to expect on disk. A value added to
 * SettingsValues has to be added to the comparison, the printing, both copies and the text alike.
 */
#include "tests/settings/settings_files.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <random>
#include <sstream>

namespace fs = std::filesystem;

// The random number, the clock and the counter together keep folders of one run and of parallel
// runs apart. create_directories throws on failure, so a test does not start without its folder.
ScratchFolder::ScratchFolder() {
  static std::atomic<unsigned> counter{0};
  std::random_device random;
  auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  std::ostringstream name;
  name << "gpio-settings-" << random() << "-" << now << "-" << counter++;
  path_ = fs::temp_directory_path() / name.str();
  fs::create_directories(path_);
}

ScratchFolder::~ScratchFolder() {
  std::error_code error;
  // Undo read-only cases first, so that everything can go.
  for (auto it = fs::recursive_directory_iterator(path_, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    // A folder is opened up before increment steps into it, so a locked one can be listed.
    // increment also resets error, so a failed permission change does not end the walk.
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, error);
  }
  // The walk does not visit path_ itself.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, error);
  fs::remove_all(path_, error);
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "<missing>";
  std::ostringstream bytes;
  // An empty file sets the fail bit on bytes here, yet str() still gives an empty string, distinct
  // from the missing mark.
  bytes << in.rdbuf();
  return bytes.str();
}

std::string Utf16(const std::u16string& text, bool bigEndian) {
  std::string bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
  // A character outside the basic plane already comes as two units. The unit 0x0041 gives 00 41 in
  // big-endian order and 41 00 in the other.
  for (char16_t unit : text) {
    const char high = static_cast<char>(unit >> 8);
    const char low = static_cast<char>(unit & 0xFF);
    bytes += bigEndian ? std::string{high, low} : std::string{low, high};
  }
  return bytes;
}

bool operator==(const SettingsValues& a, const SettingsValues& b) {
  return a.width == b.width && a.height == b.height && a.positionX == b.positionX &&
         a.positionY == b.positionY && a.maximized == b.maximized &&
         a.alwaysOnTop == b.alwaysOnTop && a.address == b.address && a.port == b.port &&
         a.logToFile == b.logToFile && a.maxUiLogLines == b.maxUiLogLines;
}

void PrintTo(const SettingsValues& v, std::ostream* out) {
  *out << "{width " << v.width << ", height " << v.height << ", x " << v.positionX << ", y "
       << v.positionY << ", maximized " << v.maximized << ", onTop " << v.alwaysOnTop
       << ", address \"" << v.address << "\", port " << v.port << ", logToFile " << v.logToFile
       << ", maxUiLogLines " << v.maxUiLogLines << "}";
}

SettingsValues ValuesOf(const Settings& s) {
  SettingsValues v;
  v.width = s.frmMain.width;
  v.height = s.frmMain.height;
  v.positionX = s.frmMain.positionX;
  v.positionY = s.frmMain.positionY;
  v.maximized = s.frmMain.maximized;
  v.alwaysOnTop = s.frmMain.alwaysOnTop;
  v.address = s._device.address;
  v.port = s._device.port;
  v.logToFile = s.Logging.logToFile;
  v.maxUiLogLines = s.Logging.maxUiLogLines;
  return v;
}

// Sets the values without counting as a read, so Write still refuses a file that exists.
void Assign(const SettingsValues& v, Settings* s) {
  s->frmMain.width = v.width;
  s->frmMain.height = v.height;
  s->frmMain.positionX = v.positionX;
  s->frmMain.positionY = v.positionY;
  s->frmMain.maximized = v.maximized;
  s->frmMain.alwaysOnTop = v.alwaysOnTop;
  s->_device.address = v.address;
  s->_device.port = v.port;
  s->Logging.logToFile = v.logToFile;
  s->Logging.maxUiLogLines = v.maxUiLogLines;
}

SettingsValues NeverReadValues() {
  SettingsValues v;
  v.width = v.height = v.positionX = v.positionY = 0;
  v.maxUiLogLines = 0;
  return v;
}

// The address is put in bare, so this fits values that Write would not quote.
std::string CfgText(const SettingsValues& v) {
  std::ostringstream text;
  text << "[frmMain]\r\n"
       << "AppWidth=" << v.width << "\r\n"
       << "AppHeight=" << v.height << "\r\n"
       << "AppPositionX=" << v.positionX << "\r\n"
       << "AppPositionY=" << v.positionY << "\r\n"
       << "Maximized=" << (v.maximized ? 1 : 0) << "\r\n"
       << "AlwaysOnTop=" << (v.alwaysOnTop ? 1 : 0) << "\r\n"
       << "\r\n"
       << "[Device]\r\n"
       << "Address=" << v.address << "\r\n"
       << "Port=" << v.port << "\r\n"
       << "\r\n"
       << "[Logging]\r\n"
       << "LogToFile=" << (v.logToFile ? 1 : 0) << "\r\n"
       << "MaxUiLogLines=" << v.maxUiLogLines << "\r\n";
  return text.str();
}
