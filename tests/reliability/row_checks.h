// What a fault row found, collected on the row's own thread (rows run side by
// side, so they cannot report through gtest assertions) and reported by its
// test afterwards.
#pragma once

#include <sstream>
#include <string>
#include <vector>

struct RowAborted {};  // a step the rest of the row depends on did not happen

class RowChecks {
 public:
  void That(bool ok, const std::string& what) {
    if (!ok) failures.push_back(what);
  }
  // Stops the row (after its clean-up) when a step it waits for never came.
  void Need(bool ok, const std::string& what) {
    if (ok) return;
    failures.push_back("never happened: " + what);
    throw RowAborted();
  }
  template <typename A, typename B>
  void Equal(const A& actual, const B& expected, const std::string& what) {
    if (actual == expected) return;
    failures.push_back(what + ": got " + Text(actual) + ", want " + Text(expected));
  }
  void Figure(const std::string& text) { figure += (figure.empty() ? "" : "; ") + text; }

  template <typename T>
  static std::string Text(const T& value) {
    std::ostringstream out;
    out << value;
    return out.str();
  }
  template <typename T>
  static std::string Text(const std::vector<T>& values) {
    std::ostringstream out;
    out << "{";
    for (size_t i = 0; i < values.size(); ++i) {
      if (i == 40 && values.size() > 48) {
        out << ", ... (" << values.size() << " in all)";
        break;
      }
      out << (i ? ", " : "") << values[i];
    }
    out << "}";
    return out.str();
  }

  std::vector<std::string> failures;
  std::string figure;
};
