// The JSON writer of report.json (internal to the verdict).
#pragma once

#include <opencv2/core.hpp>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace ocuquality {

// Writes JSON; numbers that are not finite become null, which JSON has for them. Objects and
// arrays are laid out on one line, or one member a line where the reader scrolls through many
// (the report's top level, its views and images); the writer places every comma and indent.
class Json {
  public:
    enum class Layout { OneLine, OneMemberALine };

    void beginObject(Layout layout = Layout::OneLine) { open('{', layout); }
    void endObject() { close('}'); }
    void beginArray(Layout layout = Layout::OneLine) { open('[', layout); }
    void endArray() { close(']'); }

    // The next value is the member `name` of the object being written.
    void key(const char* name) {
        separate();
        quoted(name);
        text_ += ": ";
        keyed_ = true;
    }
    void number(double v) {
        separate();
        if (!std::isfinite(v)) {
            text_ += "null";
            return;
        }
        char buffer[40];
        std::snprintf(buffer, sizeof(buffer), "%.9g", v);
        text_ += buffer;
    }
    void string(const std::string& s) {
        separate();
        quoted(s);
    }
    void null() {
        separate();
        text_ += "null";
    }
    void boolean(bool b) {
        separate();
        text_ += b ? "true" : "false";
    }
    void numbers(const double* v, size_t n) {
        beginArray();
        for (size_t i = 0; i < n; ++i)
            number(v[i]);
        endArray();
    }
    void points(const std::vector<cv::Point2f>& p) {
        beginArray();
        for (const cv::Point2f& point : p) {
            const double xy[2] = {point.x, point.y};
            numbers(xy, 2);
        }
        endArray();
    }

    // A member and its value, which most of a report is; a boolean goes through boolean().
    void member(const char* name, double v) {
        key(name);
        number(v);
    }
    void member(const char* name, const std::string& s) {
        key(name);
        string(s);
    }
    void member(const char* name, const char* s) {
        key(name);
        string(s);
    }
    void member(const char* name, const double* v, size_t n) {
        key(name);
        numbers(v, n);
    }
    // A size as [width, height].
    void member(const char* name, const cv::Size& size) {
        const double wh[2] = {static_cast<double>(size.width), static_cast<double>(size.height)};
        member(name, wh, 2);
    }

    std::string finished() { return text_ + "\n"; }

  private:
    struct Open {
        Layout layout;
        size_t members;
    };

    // Before every value and key: the comma after the previous member and the new line.
    void separate() {
        if (keyed_) {  // the value of a key just written
            keyed_ = false;
            return;
        }
        if (open_.empty())
            return;
        Open& inner = open_.back();
        if (inner.members++ > 0)
            text_ += inner.layout == Layout::OneLine ? ", " : ",";
        if (inner.layout == Layout::OneMemberALine)
            newLine(open_.size());
    }
    void open(char bracket, Layout layout) {
        separate();
        text_ += bracket;
        open_.push_back({layout, 0});
    }
    void close(char bracket) {
        if (open_.back().layout == Layout::OneMemberALine)
            newLine(open_.size() - 1);
        open_.pop_back();
        text_ += bracket;
    }
    void newLine(size_t depth) {
        text_ += '\n';
        text_.append(2 * depth, ' ');
    }
    void quoted(const std::string& s) {
        text_ += '"';
        for (unsigned char c : s) {
            if (c == '"' || c == '\\') {
                text_ += '\\';
                text_ += static_cast<char>(c);
            } else if (c < 0x20) {
                char buffer[8];
                std::snprintf(buffer, sizeof(buffer), "\\u%04x", c);
                text_ += buffer;
            } else {
                text_ += static_cast<char>(c);
            }
        }
        text_ += '"';
    }

    std::string text_;
    std::vector<Open> open_;
    bool keyed_ = false;
};

}  // namespace ocuquality
