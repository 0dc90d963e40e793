#pragma once
// The effect kinds, one row each. A row says how an entry of the effects
// folder is recognised as the kind and how its effect is made. The effect
// registry walks the table in its order for every entry; nothing else
// decides a kind.
//
// Adding a kind: its file pair (the effect's class and its row beside it)
// and one line in the table of kro_effectkinds.cpp.
#include <memory>
#include <string>
#include <vector>

class kro_effectbase;

struct kro_effectkind {
    // The kind's name in reports.
    const char *code;
    // True when the folder entry ("Blur.zip", "Glow.bundle") is of this kind.
    bool (*recognises)(const std::string &entry);
    // The effect named name, made from the entry at path (the folder and the
    // entry).
    std::unique_ptr<kro_effectbase> (*create)(const std::string &path, const std::string &entry,
                                              const std::string &name);
    // Whether the operator's effect lists offer the kind's effects (the
    // media's own conversions never are).
    bool selectable;
};

// Every kind, in the order entries are offered to them; an entry every row
// recognises is made by each.
const std::vector<const kro_effectkind *> &kro_effect_kinds();
