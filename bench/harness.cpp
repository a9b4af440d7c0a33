// SPDX-License-Identifier: MIT
#include "harness.h"

#include <chrono>
#include <cstdio>

namespace zrbench {
namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// One call of a step: its time in microseconds, or a negative time when it failed.
double timeOnce(const Step& step) {
    if (step.prepare) step.prepare();
    const Clock::time_point start = Clock::now();
    const bool ok = step.run();
    const double took = secondsSince(start) * 1e6;
    return ok ? took : -1.0;
}

std::string number(double value) {
    char text[32];
    (void)std::snprintf(text, sizeof text, "%.3f", value);
    return text;
}

}  // namespace

void Report::rounds(const std::string& shape, const std::string& group, const std::string& layout,
                    const std::vector<Step>& steps, const Plan& plan, OnFailure onFailure) {
    Group g{shape, group, layout, {}, {}};
    for (const Step& step : steps) g.cases.push_back(step.name);
    const auto fail = [&](const Step& step) {
        (void)std::fprintf(stderr, "zr_bench: %s/%s: %s failed\n", shape.c_str(), group.c_str(),
                           step.name.c_str());
        if (onFailure == OnFailure::FailRun) failed_ = true;
        for (const Step& each : steps) {
            untimed(shape, each.name, "a call of " + step.name + " failed in the rounds");
        }
    };
    for (const Step& step : steps) {
        if (timeOnce(step) < 0) return fail(step);
    }
    const Clock::time_point start = Clock::now();
    std::size_t first = 0;
    while (g.rounds.size() < plan.maxRounds &&
           (g.rounds.size() < plan.minRounds || secondsSince(start) < plan.seconds)) {
        std::vector<double> took(steps.size());
        for (std::size_t k = 0; k < steps.size(); ++k) {
            const std::size_t i = (first + k) % steps.size();
            took[i] = timeOnce(steps[i]);
            if (took[i] < 0) return fail(steps[i]);
        }
        first = (first + 1) % steps.size();
        g.rounds.push_back(std::move(took));
    }
    (void)std::fprintf(stderr, "zr_bench: %s/%s: %zu rounds\n", shape.c_str(), group.c_str(),
                       g.rounds.size());
    groups_.push_back(std::move(g));
}

void Report::untimed(const std::string& shape, const std::string& caseName, const std::string& reason) {
    untimed_.push_back({shape, caseName, reason});
}

void Report::library(const std::string& name, const std::string& label, bool built,
                     const std::string& layout) {
    libraries_.push_back({name, label, layout, built});
}

bool Report::write(const std::string& path, const std::string& context) const {
    std::FILE* out = path.empty() || path == "-" ? stdout : std::fopen(path.c_str(), "w");
    if (out == nullptr) {
        (void)std::fprintf(stderr, "zr_bench: cannot write %s\n", path.c_str());
        return false;
    }
    std::string text = "{\n  \"context\": " + context + ",\n  \"libraries\": [";
    for (std::size_t i = 0; i < libraries_.size(); ++i) {
        const Library& l = libraries_[i];
        text += std::string(i == 0 ? "\n" : ",\n") + "    {\"name\": " + jsonString(l.name) +
                ", \"label\": " + jsonString(l.label) + ", \"built\": " + (l.built ? "true" : "false") +
                ", \"layout\": " + jsonString(l.layout) + "}";
    }
    text += "\n  ],\n  \"groups\": [";
    for (std::size_t i = 0; i < groups_.size(); ++i) {
        const Group& g = groups_[i];
        text += std::string(i == 0 ? "\n" : ",\n") + "    {\"shape\": " + jsonString(g.shape) +
                ", \"group\": " + jsonString(g.name) + ", \"layout\": " + jsonString(g.layout) +
                ",\n     \"cases\": [";
        for (std::size_t c = 0; c < g.cases.size(); ++c) {
            text += (c == 0 ? "" : ", ") + jsonString(g.cases[c]);
        }
        text += "],\n     \"rounds\": [";
        for (std::size_t r = 0; r < g.rounds.size(); ++r) {
            text += r == 0 ? "\n      [" : ",\n      [";
            for (std::size_t c = 0; c < g.rounds[r].size(); ++c) {
                text += (c == 0 ? "" : ", ") + number(g.rounds[r][c]);
            }
            text += "]";
        }
        text += "]}";
    }
    text += "\n  ],\n  \"untimed\": [";
    for (std::size_t i = 0; i < untimed_.size(); ++i) {
        const Untimed& u = untimed_[i];
        text += std::string(i == 0 ? "\n" : ",\n") + "    {\"shape\": " + jsonString(u.shape) +
                ", \"case\": " + jsonString(u.caseName) + ", \"reason\": " + jsonString(u.reason) + "}";
    }
    text += "\n  ]\n}\n";
    const bool ok = std::fwrite(text.data(), 1, text.size(), out) == text.size();
    const bool closed = out == stdout ? std::fflush(out) == 0 : std::fclose(out) == 0;
    return ok && closed;
}

bool Harness::wanted(const std::string& shape, const std::string& group) const {
    return std::regex_search(shape + "/" + group, filter);
}

bool loadOnce(const FormatFunctionTable& module, HostImage& image, const std::string& path) {
    useImage(&image);
    ImageHandle* got = nullptr;
    const bool ok = module.readImage(&got, hostTable(), path.c_str(), 0, 0, 0, hostProgress(), 0) ==
                        RESULT_OK &&
                    got == image.handle();
    useImage(nullptr);
    return ok;
}

bool saveOnce(const FormatFunctionTable& module, HostImage& image, const std::string& path) {
    std::uint32_t written = 0;
    return module.saveImage(path.c_str(), &written, image.handle(), hostProgress(), 0) == RESULT_OK &&
           written == 1;
}

std::string jsonString(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            char escape[8];
            (void)std::snprintf(escape, sizeof escape, "\\u%04x", byte);
            out += escape;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

}  // namespace zrbench
