// Matching a folder listing against a share's file list: CFilesList::FindFileInfo (an index by name)
// against a plain linear search by the same name rule over the same data, measured in the same run.
//
// 100,000 records and a listing of 100,000 names over a few levels of folders, each name in its
// working or its exchange form (".encrypted") at random, in an order other than the records'. The
// linear reference is timed on a sample of 2,000 look-ups and extrapolated to the whole listing
// (it is quadratic: the whole run would take minutes). Rounds alternate; medians are printed.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "core/app_data_folder.h"
#include "sync/file_list.h"

using namespace quorvane;

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct Data {
    std::vector<CFileInfo> records;
    std::vector<std::string> listing;
};

Data MakeData(std::size_t count, std::mt19937& rng) {
    Data data;
    std::vector<std::string> names;
    names.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        names.push_back("Projects/p" + std::to_string(i % 40) + "/folder" + std::to_string((i / 40) % 25) + "/sub" +
                        std::to_string((i / 1000) % 5) + "/document-" + std::to_string(i) + ".docx");
    }
    auto form = [&rng](const std::string& name) { return rng() % 2 ? name + ".encrypted" : name; };
    for (std::size_t i = 0; i < count; ++i) {
        data.records.emplace_back(form(names[i]), 132000000000000000ULL + i, i, FileState::Synced);
    }
    std::shuffle(names.begin(), names.end(), rng);
    for (auto& name : names) data.listing.push_back(form(name));
    return data;
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100000;
    const std::size_t sample = std::min<std::size_t>(2000, count);
    const int rounds = 3;
    std::mt19937 rng(20240601);
    const Data data = MakeData(count, rng);

    std::vector<double> buildTimes, indexTimes, removeTimes, linearTimes;
    std::size_t found = 0;
    for (int round = 0; round < rounds; ++round) {
        // The index.
        auto start = Clock::now();
        CFilesList list;
        for (const auto& r : data.records) list.AddFileInfo(r);
        buildTimes.push_back(Seconds(start));
        start = Clock::now();
        found = 0;
        for (const auto& name : data.listing) found += list.FindFileInfo(name) != nullptr;
        indexTimes.push_back(Seconds(start));
        if (found != count) {
            std::fprintf(stderr, "index matched %zu of %zu\n", found, count);
            return 1;
        }
        // As a scan takes entries out of a listing.
        start = Clock::now();
        for (const auto& name : data.listing) found -= list.FindFileInfo(name, true) != nullptr;
        removeTimes.push_back(Seconds(start));

        // The linear reference on a sample, extrapolated.
        start = Clock::now();
        std::size_t linearFound = 0;
        for (std::size_t i = 0; i < sample; ++i) {
            const auto& name = data.listing[(i * (count / sample) + static_cast<std::size_t>(round)) % count];
            auto it = std::find_if(data.records.begin(), data.records.end(),
                                   [&name](const CFileInfo& r) { return IsSameFileName(r.m_name, name); });
            linearFound += it != data.records.end();
        }
        linearTimes.push_back(Seconds(start) * static_cast<double>(count) / static_cast<double>(sample));
        if (linearFound != sample) {
            std::fprintf(stderr, "linear search matched %zu of %zu\n", linearFound, sample);
            return 1;
        }
    }

    const double index = Median(indexTimes);
    const double linear = Median(linearTimes);
    std::printf("file list matching: %zu records, %zu listed names (half of each in the .encrypted form)\n", count,
                count);
    std::printf("  building the list (AddFileInfo):       %8.3f s\n", Median(buildTimes));
    std::printf("  FindFileInfo, all names:               %8.3f s\n", index);
    std::printf("  FindFileInfo with removal, all names:  %8.3f s\n", Median(removeTimes));
    std::printf("  linear search, all names (from %zu):  %8.3f s (extrapolated)\n", sample, linear);
    std::printf("  ratio linear / index:                  %8.0f x\n", linear / index);
    std::printf("  medians of %d alternating rounds\n", rounds);
    return 0;
}
