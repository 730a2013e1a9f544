// The fields of the drawn card (name, title, company, phone, e-mail, address, web) and how a
// reading of the card is scored: a field counts as read when one line of the result equals it
// with blanks collapsed.
#pragma once

#include <string>
#include <vector>

namespace tavi::test::cv {

inline const char *const kCardFields[] = {
    "Marguerite Okonkwo-Lind",           "Senior Field Engineer",
    "Northgate Instruments Ltd",         "Tel +44 20 7946 0321",
    "m.okonkwo@northgate-instr.example", "14 Harbour Lane, Leith EH6 7QA",
    "www.northgate-instr.example"};
constexpr int kCardFieldCount = sizeof kCardFields / sizeof kCardFields[0];

// s with every run of blanks one space, and none at either end.
inline std::string collapseBlanks(const std::string &s) {
    std::string out;
    for (char c : s) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            if (!out.empty() && out.back() != ' ') out.push_back(' ');
        } else {
            out.push_back(c);
        }
    }
    if (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

inline int cardFieldsRead(const std::vector<std::string> &lines) {
    int read = 0;
    for (const char *field : kCardFields) {
        for (const std::string &line : lines) {
            if (collapseBlanks(line) == field) {
                ++read;
                break;
            }
        }
    }
    return read;
}

}  // namespace tavi::test::cv
