// Failed guesses of a secret counted per name (an account, a source) across
// attempts: after `limit` of them within the window the name is held for a
// time that doubles with every hold, up to the longest. The PIN dialogs and
// the login guard count with it, each under its own lock.
#pragma once
#include <map>
#include <utility>
#include <vector>

#include "core/string/str.h"
#include "runtime/clock/timestamp.h"

struct guess_rules {
    int limit = 5;
    int window_seconds = 3600;
    int first_hold_seconds = 300;
    int longest_hold_seconds = 86400;
    // Records kept at most; a flood of names cannot grow the table beyond it.
    int max_records = 4096;
    // A name quiet for a whole window after its last hold ended starts again
    // from the first hold length, so that holds do not grow for ever.
    bool holds_lapse = false;
};

class guess_counter {
public:
    // Seconds left of the name's hold, rounded up; 0 when it is not held.
    int seconds_left(const rtimestamp& now, const str& name) const;
    // One failure of the name: the seconds of the hold it starts, or 0; the
    // failures that led to it (within the window) in `failures`.
    int count_failure(const rtimestamp& now, const str& name, const guess_rules& rules, int& failures);
    // A right answer while not held: the name starts again from no failures
    // and the first hold length.
    void forget(const str& name);
    // The name failed within the last `seconds` (held or not).
    bool failed_within(const rtimestamp& now, const str& name, int seconds) const;
    // Every name held now with its seconds left, in name order.
    std::vector<std::pair<str, int>> holds(const rtimestamp& now) const;
    void clear();
    int size() const;

private:
    struct guess_record {
        std::vector<rtimestamp> failures;  // within the window, oldest first
        rtimestamp held_until;             // empty: never held
        int holds = 0;                     // since the last right answer
        rtimestamp last_seen;
    };
    void bound(const rtimestamp& now, const guess_rules& rules);
    std::map<str, guess_record> records_;
};
