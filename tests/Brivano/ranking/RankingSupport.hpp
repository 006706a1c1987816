// The ranking tests' shared pieces: the ranking paths of the search service, JSON texts
// of its replies, and readings of the text block's rows. Used by the ranking screens'
// fixture and by the ranking road on the application.
#pragma once

#include "Brivano/classes/UI/Ranking/ZelRankingMediaContentView.hpp"
#include "Brivano/classes/UI/Ranking/ZelRankingSoftCellView.hpp"

#include "Corbelle/remote/ResponseObject.hpp"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace brivano_test {

// The ranking paths of the search service that the stand-in is scripted for.
inline constexpr const char* kBlocks = "/v2/btsync/blocks";
inline constexpr const char* kContents = "/v2/btsync/contents";

// JSON texts of ranking replies.
inline std::string blocksBody(const std::vector<std::pair<std::string, std::string>>& nameAndTemplate) {
    Poco::JSON::Array::Ptr blocks = new Poco::JSON::Array;
    int id = 1;
    for (const auto& [name, templ] : nameAndTemplate) {
        Poco::JSON::Object::Ptr b = new Poco::JSON::Object;
        b->set("block_id", std::to_string(id++));
        b->set("name", name);
        b->set("template", templ);
        blocks->add(b);
    }
    Poco::JSON::Object top;
    top.set("blocks", blocks);
    return corbelle::printJson(corbelle::Json(top));
}

struct EntrySpec {
    std::string name;
    std::string poster;               // "" : no poster member value
    std::string rtype = "douban_media";
    std::string searchIndex;          // "" : no search_index member
    std::string trend;                // "" : no trend member
};

inline std::string contentsBody(const std::vector<EntrySpec>& entries) {
    Poco::JSON::Array::Ptr list = new Poco::JSON::Array;
    int id = 100;
    for (const auto& e : entries) {
        Poco::JSON::Object::Ptr o = new Poco::JSON::Object;
        o->set("id", std::to_string(id++));
        o->set("code", "c" + e.name);
        o->set("rtype", e.rtype);
        o->set("name", e.name);
        o->set("release_date", "2020");
        o->set("area", "cn");
        o->set("poster", e.poster);
        if (!e.searchIndex.empty()) o->set("search_index", e.searchIndex);
        if (!e.trend.empty()) o->set("trend", e.trend);
        list->add(o);
    }
    Poco::JSON::Object top;
    top.set("contents", list);
    return corbelle::printJson(corbelle::Json(top));
}

// A contents reply as the ranking page gets it: one entry per (name, poster address)
// with search indexes falling from 8899, the trends all "rise" or, with
// `alternateTrends`, "rise" and "down" in turn from the first.
inline std::string rankedContentsBody(const std::vector<std::pair<std::string, std::string>>& entries,
                                      bool alternateTrends) {
    std::vector<EntrySpec> specs;
    int id = 100;
    for (const auto& [name, poster] : entries) {
        ++id;
        specs.push_back({name, poster, "douban_media", std::to_string(9000 - id),
                         !alternateTrends || id % 2 ? "rise" : "down"});
    }
    return contentsBody(specs);
}

// Row `r` of the text block's table (nullptr: not made).
inline brivano::ZelRankingSoftCellView* softRow(brivano::ZelRankingSoftwareView& words, long r) {
    return dynamic_cast<brivano::ZelRankingSoftCellView*>(words.tableview()->tableView()->viewAt(r, 0, true));
}

// "<rank> <name>" of each entry on the text block's `rows`, in order.
inline std::vector<std::string> softRanks(brivano::ZelRankingSoftwareView& words, std::initializer_list<long> rows) {
    std::vector<std::string> ranks;
    for (long r : rows)
        for (auto* item : softRow(words, r)->posterViewArray())
            ranks.push_back(item->indexLabel()->stringValue() + " " + item->nameLabel()->stringValue());
    return ranks;
}

}  // namespace brivano_test
