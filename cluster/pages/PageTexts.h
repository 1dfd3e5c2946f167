// The fixed texts of the cluster pages in their seven language sets, as ISO-8859-1
// bytes. Each page writer takes the set of the run's language code and fills its
// markers from these tables; there is no catalogue behind them.
#pragma once

#include <string>

namespace klv {
namespace cluster {

enum LanguageSet { kEsp, kPor, kIta, kFra, kDeu, kEus, kEng, kLanguageSetCount };

// The set of a language code: the seven codes compare exactly; any other code, in any
// other letter case too, takes the English set.
LanguageSet PageLanguageSet(const std::string &code);

// One marker of a page and its text in each set (in the order of LanguageSet).
struct MarkerTexts {
  const char *name;
  const char *text[kLanguageSetCount];
};

extern const MarkerTexts kIndexTexts[];  // main page "indexClusters"
extern const int kIndexTextsCount;
extern const MarkerTexts kNameClusterTexts[];  // cluster name form "nameCluster"
extern const int kNameClusterTextsCount;
extern const MarkerTexts kDataServerTexts[];  // server data form "dataServer"
extern const int kDataServerTextsCount;
extern const MarkerTexts kInformTexts[];  // request report "inform"
extern const int kInformTextsCount;
extern const MarkerTexts kClusterDisabledTexts[];  // "clusterDisabled"
extern const int kClusterDisabledTextsCount;

}  // namespace cluster
}  // namespace klv
