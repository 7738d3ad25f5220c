// The reader's refusal of a one-document CGMES set whose header depends on many models that no
// document holds, inside the library (no binding): the time to the refusal that lists the missing
// models, at 4,000 and 16,000 models named, and its growth per model (1.00 is linear).
// bench/cgmes/cgmes_missing_models_bench.py times the same refusal through the binding.
#include <cstdio>
#include <string>

#include "support/bench_support.h"
#include "tx/format/cgmes/read/driver.h"

namespace {

// The document bench/cgmes/cgmes_missing_models_bench.py builds: each model named twice, model 0
// being the document itself, and one terminal naming a node no document holds.
std::string set_depending_on(std::size_t count) {
  std::string text =
      "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\" xmlns:cim=\"http://iec.ch/TC57/CIM100#\" "
      "xmlns:md=\"http://iec.ch/TC57/61970-552/ModelDescription/1#\"><md:FullModel rdf:about=\"urn:uuid:m0\">"
      "<md:Model.profile>http://iec.ch/TC57/ns/CIM/CoreEquipment-EU/3.0</md:Model.profile>";
  for (std::size_t n = 0; n < count; ++n) {
    const std::string named = "<md:Model.DependentOn rdf:resource=\"urn:uuid:m" + std::to_string(n) + "\"/>";
    text += named;
    text += named;
  }
  text += "</md:FullModel><cim:Terminal rdf:ID=\"_t\"><cim:Terminal.ConnectivityNode rdf:resource=\"#_gone\"/>"
          "</cim:Terminal></rdf:RDF>";
  return text;
}

}  // namespace

int main() {
  const std::size_t sizes[2] = {4'000, 16'000};
  double per_model[2] = {0, 0};
  for (int i = 0; i < 2; ++i) {
    const std::string text = set_depending_on(sizes[i]);
    bool refused = true;
    const double ms = kelvane::bench::best_ms(5, [&] {
      kelvane::tx::ReaderContext context;
      refused = refused && !kelvane::tx::read_cgmes_buffer(text, "set.xml", context).ok();
    });
    if (!refused) {
      std::printf("cgmes_missing_models_native: the set was read, not refused\n");
      return 1;
    }
    per_model[i] = ms / static_cast<double>(sizes[i]);
    std::printf("cgmes_missing_models_native_ms_%zu_models: %.2f ms\n", sizes[i], ms);
  }
  std::printf("cgmes_missing_models_native_per_model_16000_vs_4000: %.2f x (1.00 is linear)\n",
              per_model[1] / per_model[0]);
  return 0;
}
