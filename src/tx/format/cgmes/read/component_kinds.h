// How the CGMES reader names network components: a lower-case kind derived from the CIM class as
// component type, the normalised RDF identity as local id.
#pragma once

#include <optional>
#include <string_view>

#include "core/validation/identifiers.h"
#include "tx/collect/case_error.h"
#include "tx/format/cgmes/read/store.h"

namespace kelvane::tx {

// The kind of a CIM class ("bus" for TopologicalNode, "branch" for line segments, transformers and
// series compensators, "switch", "load", "generator" ...); "cgmes_object" for every other class
// name and for none. Class names are compared exactly.
std::string_view component_kind_of_class(std::optional<std::string_view> class_name) noexcept;

// `component_kind_of_class` for a run of objects: the objects of one class in a document share one
// class-name text, so the kind of the text asked for last is kept by its address.
class ComponentKindCache {
 public:
  std::string_view kind_of(std::string_view class_name) noexcept {
    if (class_name.data() != last_.data() || class_name.size() != last_.size() || !filled_) {
      last_ = class_name;
      kind_ = component_kind_of_class(class_name);
      filled_ = true;
    }
    return kind_;
  }

 private:
  std::string_view last_;
  std::string_view kind_;
  bool filled_ = false;
};

// The component identity (kind, identity); a refused identity (empty, over 65,536 bytes, holding a
// NUL) is `FormatRead` {"CGMES", its display text}.
CaseResult<core::ComponentId> cgmes_component_id(std::string_view kind, std::string_view identity);

// The voltage level of a Bay (its `Bay.VoltageLevel` reference, marked consumed); every other
// container, and a Bay without that reference, is itself. One step only.
std::string_view resolve_bay_container(const CgmesObjectStore& store, std::string_view container);
// The same for a followed reference, with the resolved container's position.
CgmesReferenceHit resolve_bay_container_at(const CgmesObjectStore& store, const CgmesReferenceHit& container);

}  // namespace kelvane::tx
