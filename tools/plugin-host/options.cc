/*
 * Turns the command line into an Options record and holds the help text that describes it.
 * ParseOptions walks the arguments once from left to right and writes into the caller's record as
 * it goes, so a failed parse can leave some fields already set. Values in seconds pass through
 * ParseSeconds, and the index moves past a value once it is taken. Which options make sense
 * together is not examined here; the one check across arguments, that a plugin was named, comes
 * after the loop. The option names appear both in the parser and in the usage text, and nothing
 * ties the two together, so a change to one needs the same change in the other.
 */
#include "tools/plugin-host/options.h"

#include <cstdlib>
#include <cstring>

namespace {

// Accepts a whole argument as a decimal number from 0 to 1e6 and writes result only on success, so
// a refused value leaves the caller's default in place. "1.5" and "1e3" pass.
bool ParseSeconds(const char* text, double* result) {
  char* end = nullptr;
  double value = strtod(text, &end);
  // An end equal to text means no digits were found, as with an empty argument; a character left
  // over refuses "5s". Writing !(value >= 0) instead of value < 0 also refuses "nan", for which
  // every comparison is false, and the upper limit refuses "inf".
  if (end == text || *end != '\0' || !(value >= 0) || value > 1e6) return false;
  *result = value;
  return true;
}

}  // namespace

// Repeating an option that takes a value keeps the last one: "--seconds 5 --seconds 9" leaves 9. A
// second plugin path is refused instead.
bool ParseOptions(int argc, char** argv, Options* options, std::string* error) {
  // Starts at 1 because argv[0] is the program's own name.
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    // Compares the whole argument, so a value must be a separate word: "--seconds=5" matches
    // nothing here and ends as an unknown option.
    auto flag = [&](const char* name) { return strcmp(arg, name) == 0; };
    // Reads the argument after the current option and steps i over it, which is why i is captured
    // by reference. With "--seconds 5 a.dll", i goes from 1 to 2 here and the loop then moves on
    // to 3, the plugin; without the step, "5" would be taken as the plugin path.
    auto number = [&](double* target) {
      if (i + 1 >= argc || !ParseSeconds(argv[i + 1], target)) {
        *error = std::string(arg) + " needs a number of seconds";
        return false;
      }
      ++i;
      return true;
    };
    // Parsing goes on after a help or version request, so a wrong argument later in the line still
    // makes the whole call fail.
    if (flag("--help") || flag("-h") || flag("/?")) {
      options->help = true;
    } else if (flag("--version")) {
      options->version = true;
    } else if (flag("--seconds")) {
      if (!number(&options->seconds)) return false;
    } else if (flag("--linger")) {
      if (!number(&options->lingerSeconds)) return false;
    } else if (flag("--stdin-control")) {
      options->stdinControl = true;
    } else if (flag("--no-disconnect")) {
      options->noDisconnect = true;
    } else if (flag("--no-log")) {
      options->noLog = true;
    } else if (flag("--no-connect")) {
      options->noConnect = true;
    } else if (flag("--no-link")) {
      options->noLink = true;
    } else if (flag("--records")) {
      options->records = true;
    } else if (flag("--check-stack")) {
      // Sets only its own field; the records and showSettings that the usage text says it implies
      // are not switched on here.
      options->checkStack = true;
    } else if (flag("--show-settings")) {
      options->showSettings = true;
    } else if (flag("--disconnect-on-drop")) {
      options->disconnectOnDrop = true;
    } else if (flag("--disconnect-on-connected")) {
      options->disconnectOnConnected = true;
    } else if (flag("--sync-log")) {
      options->syncLog = true;
    } else if (flag("--cancel-fails")) {
      options->cancelFails = true;
    } else if (flag("--disconnect-at-log")) {
      // The count is tested first so that argv[i + 1] is a real string when its first character is
      // read. An empty text is refused because an empty field means the option was not given.
      if (i + 1 >= argc || argv[i + 1][0] == '\0') {
        *error = "--disconnect-at-log needs a text";
        return false;
      }
      // The next word is taken whatever it looks like, so a text that begins with "--" is accepted
      // as text and not read as an option.
      options->disconnectAtLog = argv[++i];
    } else if (flag("--replace-fault")) {
      if (!number(&options->faults.replaceFaultSeconds)) return false;
    } else if (flag("--no-change-notify")) {
      options->faults.noChangeNotify = true;
    } else if (flag("--pause-at-log")) {
      if (i + 1 >= argc || argv[i + 1][0] == '\0') {
        *error = "--pause-at-log needs a text";
        return false;
      }
      options->faults.pauseAtLog = argv[++i];
    } else if (flag("--load-cycles")) {
      // A local double, because number writes to a double while the field is an int.
      double cycles = 0;
      if (!number(&cycles) || cycles < 1) return false;
      // The limit of 1e6 in ParseSeconds keeps the value well inside int. The cast drops a
      // fraction, so 2.9 gives 2 cycles.
      options->loadCycles = static_cast<int>(cycles);
    } else if (arg[0] == '-' && arg[1] == '-') {
      *error = std::string("unknown option ") + arg;
      return false;
    } else if (options->plugin.empty()) {
      // An empty path doubles as "none given yet", so no separate flag is kept. The plugin may
      // stand before, between or after the options.
      options->plugin = arg;
    } else {
      *error = std::string("more than one plugin given: ") + arg;
      return false;
    }
  }
  // Tested after the loop because the plugin can be the last argument. Help and version do without
  // one.
  if (!options->help && !options->version && options->plugin.empty()) {
    *error = "no plugin given";
    return false;
  }
  return true;
}

// A macro and not a constant, because only adjacent literals are joined by the compiler; this lets
// the same words serve UsageLine and the start of UsageText.
#define USAGE_LINE "Usage: plugin-host [options] PLUGIN.dll"

const char* UsageLine() {
  return USAGE_LINE;
}

// Both functions return string literals, which live as long as the program and must not be freed.
// In the raw literal, backslashes such as those in \xNN are printed as written, and a closing
// parenthesis directly followed by a double quote would end the text early. The line break right
// after the opening parenthesis ends the synopsis line.
const char* UsageText() {
  return USAGE_LINE R"(

Loads a device plugin the way the telephony host does and prints every call
it makes back as one time-stamped line on standard output:
  HH:MM:SS.mmm LOG <text>       a log line; control characters are shown as
                                \n, \r or \xNN and a backslash as \\, so one
                                call is always one line
  HH:MM:SS.mmm SET name=value   a host variable set; after a variable whose
                                name ends in "State" a second line shows the
                                eight inputs: [X . . . . . . X] (input 1 first)
  HH:MM:SS.mmm CLEAR name       a host variable cleared
and its own steps as RESULT, RECORD, STACK, BOX, PATCHED, COMMAND, HELD, RELEASED, UNLOADED,
PLUGIN, EXIT and ERROR lines.

Sequence: SetCallbacks(context, log, 0, 0), SetSetVariableCallback,
SetClearVariableCallback, Connect; then it waits until the time is up,
Ctrl+C, or (with --stdin-control) "quit" or end of input; then Disconnect,
then it unloads the plugin. With --stdin-control the lines "disconnect" and
"connect" call Disconnect and Connect meanwhile, each shown first as a COMMAND
line, so that one process can go through several Connect/Disconnect cycles;
"settings" calls ShowSettings with an owner window ("settings-no-owner":
without) and prints a WINDOW line once the window is up. While it is up,
"window disconnect", "window connect" and "window unload" (FreeLibrary) are
done on the main thread through a message to the owner, and "window dump",
"window type ID TEXT", "window click ID", "window key enter|esc|tab|alt+X",
"window focus" and "window watch" (LAMPS lines) drive the window by its
messages (Windows only).

Options:
  --seconds N       wait N seconds after Connect (default: until Ctrl+C)
  --stdin-control   also stop waiting at a line "quit" or end of input; and
                    take "hold PATH" (open the file shared with nobody, as
                    a virus scanner may; prints HELD PATH; Windows only) and
                    "release PATH" (close it; prints RELEASED PATH)
  --no-disconnect   unload the plugin without calling Disconnect, then linger
                    (default 2 seconds) so that a crash would show
  --linger N        after the unload stay N seconds, say whether the plugin
                    is still in memory (a thread of its own may hold it),
                    then exit 0
  --no-log          SetCallbacks with a null log callback
  --no-connect      no Connect and no wait (unless --seconds or
                    --stdin-control ask for one); Disconnect as usual
  --no-link         neither Connect nor Disconnect
  --records         show the records: interface description, capabilities
                    flag before and after GetPhoneSettings (called twice),
                    the phone settings' first word, the state exports' results
  --check-stack     call every export through a thunk that checks the stack
                    pointer (stdcall: the plugin pops its arguments) and print
                    STACK <export> ok|UNBALANCED; implies --records and
                    --show-settings. Only on 32-bit x86, skipped elsewhere
  --show-settings   call ShowSettings with a small owner window; a helper
                    prints what it showed and presses its Cancel (or OK)
  --disconnect-on-drop
                    call Disconnect from inside the setVariable callback that
                    sets the link variable to "0" (once)
  --disconnect-on-connected
                    call Disconnect from inside the log callback of
                    "Connected to device" (once)
  --sync-log        log as a GUI host does: a line from another thread is
                    handed to the main thread, which prints it, and the
                    plugin's thread waits for that (Windows only: a message
                    sent to a window of the main thread, which takes its
                    messages while it waits)
  --disconnect-at-log TEXT
                    the main thread calls Disconnect as soon as the plugin
                    logs a line containing TEXT (once), while that line is
                    still on its way (with --sync-log: before it is printed)
  --cancel-fails    make the plugin's CancelIoEx and CancelIo fail with
                    ERROR_NOT_FOUND and do nothing, as they do on a layered
                    service provider's socket; prints PATCHED with the number
                    of import entries changed (Windows only; elsewhere an
                    ERROR and exit code 2)
  --replace-fault N for N seconds from the plugin's first ReplaceFileW, make
                    it fail with ERROR_UNABLE_TO_MOVE_REPLACEMENT leaving no
                    file under the replaced name (as Windows may), and make
                    MoveFileExW onto that name fail with a sharing violation
  --no-change-notify
                    make the plugin's ReadDirectoryChangesW fail with
                    ERROR_INVALID_FUNCTION, as on a redirector without
                    change notification
  --pause-at-log TEXT
                    the log callback waits at the first line containing TEXT
                    (prints PAUSED) until the stdin line "resume"
  --load-cycles N   load, Connect, Disconnect and unload the plugin N times,
                    printing HANDLES after each cycle with the process's open
                    handles, then exit
                    (the three above and these stdin lines: Windows only)
                    stdin: "connect-thread" calls Connect from a new thread
                    that then ends, its folder reads cancelled as Windows
                    cancels a thread's pending I/O; "hold-sharing LETTERS
                    PATH" holds a file sharing r, w, d ("-": nothing);
                    "edit inplace|truncate MS SOURCE PATH" saves SOURCE's
                    bytes over PATH as an editor does (EDITING, then SAVED)
  --version         the version, then exit
  --help            this text

Exit code: 0 on success, 2 on a usage error, 3 if the plugin cannot be
loaded, 4 if an export is missing.
)";
}
