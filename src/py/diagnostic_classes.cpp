// The classes `ComponentId`, `Diagnostic` and `SourceSpan`: getters, text forms, equality, hash.
#include "py/diagnostic_classes.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "core/json/reader.h"
#include "py/arguments.h"
#include "py/boundary.h"
#include "py/class_families.h"
#include "py/classes.h"
#include "py/conversions.h"
#include "py/errors.h"
#include "py/report.h"
#include "py/text_forms.h"

namespace kelvane::py {
namespace {

using core::ComponentId;
using core::Diagnostic;
using core::SourceSpan;

// --- Rich comparison: == and != by value against the same class, NotImplemented otherwise ---

template <class T, ClassId Id, bool (*Equal)(const T&, const T&)>
PyObject* equality_compare(PyObject* self, PyObject* other, int operation) noexcept {
  return run_entry([&]() -> ObjectRef {
    if ((operation != Py_EQ && operation != Py_NE) || !is_instance_of(other, Id)) {
      return ObjectRef::borrow(Py_NotImplemented);
    }
    const bool equal = Equal(held<T>(self), held<T>(other));
    return new_bool(operation == Py_EQ ? equal : !equal);
  });
}

ObjectRef optional_text(const std::optional<std::string>& text) { return text ? new_str(*text) : new_none(); }

// --- SourceSpan ---

bool spans_equal(const SourceSpan& a, const SourceSpan& b) {
  return a.byte_start() == b.byte_start() && a.byte_end() == b.byte_end() && a.source() == b.source();
}

ObjectRef span_source(PyObject* self) { return new_str(held<SourceSpan>(self).source().text()); }
ObjectRef span_byte_start(PyObject* self) { return new_int(held<SourceSpan>(self).byte_start()); }
ObjectRef span_byte_end(PyObject* self) { return new_int(held<SourceSpan>(self).byte_end()); }

ObjectRef span_repr(PyObject* self) {
  const SourceSpan& span = held<SourceSpan>(self);
  std::string text = "SourceSpan(source=";
  append_quoted(text, span.source().text());
  text += ", byte_start=" + std::to_string(span.byte_start()) + ", byte_end=" + std::to_string(span.byte_end()) + ")";
  return new_str(text);
}

PyGetSetDef span_getters[] = {
    {"source", &getter_entry<&span_source>, nullptr, nullptr, nullptr},
    {"byte_start", &getter_entry<&span_byte_start>, nullptr, nullptr, nullptr},
    {"byte_end", &getter_entry<&span_byte_end>, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

constexpr const char* k_span_doc =
    "One source byte range a diagnostic points at: the Python mirror of\n"
    "`kelvane_core::SourceSpan`. `source` is the source ID string, not the\n"
    "bytes themselves; a caller resolves it against the owning module's\n"
    "sources.";

PyType_Slot span_slots[] = {
    {Py_tp_doc, const_cast<char*>(k_span_doc)},
    {Py_tp_new, reinterpret_cast<void*>(&refusing_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(&dealloc_instance<SourceSpan>)},
    {Py_tp_repr, reinterpret_cast<void*>(&unary_entry<&span_repr>)},
    {Py_tp_richcompare, reinterpret_cast<void*>(&equality_compare<SourceSpan, ClassId::source_span, &spans_equal>)},
    {Py_tp_getset, span_getters},
    {0, nullptr},
};
PyType_Spec span_spec = class_spec_for<SourceSpan>("kelvane._kelvane.SourceSpan", span_slots);

// --- Diagnostic ---

bool diagnostics_equal(const Diagnostic& a, const Diagnostic& b) {
  return a.code() == b.code() && a.severity == b.severity && a.message == b.message && a.id == b.id &&
         a.target == b.target && a.suggested_action == b.suggested_action && a.related == b.related &&
         std::equal(a.spans.begin(), a.spans.end(), b.spans.begin(), b.spans.end(), spans_equal) &&
         a.details == b.details;
}

ObjectRef diagnostic_code(PyObject* self) { return new_str(held<Diagnostic>(self).code()); }
ObjectRef diagnostic_severity(PyObject* self) { return new_str(core::severity_text(held<Diagnostic>(self).severity)); }
ObjectRef diagnostic_message(PyObject* self) { return new_str(held<Diagnostic>(self).message); }
ObjectRef diagnostic_id(PyObject* self) {
  const auto& id = held<Diagnostic>(self).id;
  return id ? new_str(id->text()) : new_none();
}
ObjectRef diagnostic_target(PyObject* self) { return optional_text(held<Diagnostic>(self).target); }
ObjectRef diagnostic_suggested_action(PyObject* self) { return optional_text(held<Diagnostic>(self).suggested_action); }

ObjectRef diagnostic_related(PyObject* self) {
  const auto& related = held<Diagnostic>(self).related;
  ObjectRef list = new_list(static_cast<Py_ssize_t>(related.size()));
  for (std::size_t i = 0; i < related.size(); ++i) {
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), new_str(related[i].text()).release());
  }
  return list;
}

ObjectRef diagnostic_spans(PyObject* self) {
  const auto& spans = held<Diagnostic>(self).spans;
  ObjectRef list = new_list(static_cast<Py_ssize_t>(spans.size()));
  for (std::size_t i = 0; i < spans.size(); ++i) {
    ObjectRef span = new_source_span_object(spans[i]);
    if (!span) return {};
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), span.release());
  }
  return list;
}

ObjectRef diagnostic_details(PyObject* self) {
  const auto& details = held<Diagnostic>(self).details;
  if (details.empty()) return new_none();
  ObjectRef dict = new_dict();
  for (const auto& [key, detail] : details) {
    auto tree = core::json::parse_value_tree(detail.json_text(), core::json::ObjectOrder::sorted);
    if (!tree.ok()) panic("a diagnostic detail does not hold one JSON value: " + tree.error().text());
    ObjectRef value = json_value_to_py(tree->root());
    if (!value) return {};
    ObjectRef key_text = new_str(key);
    if (PyDict_SetItem(dict.get(), key_text.get(), value.get()) < 0) return {};
  }
  return dict;
}

ObjectRef diagnostic_repr(PyObject* self) {
  const Diagnostic& diagnostic = held<Diagnostic>(self);
  std::string text = "Diagnostic(code=";
  append_quoted(text, diagnostic.code());
  text += ", severity=";
  append_quoted(text, core::severity_text(diagnostic.severity));
  text += ", message=";
  append_quoted(text, diagnostic.message);
  text += ')';
  return new_str(text);
}

ObjectRef diagnostic_str(PyObject* self) {
  const Diagnostic& diagnostic = held<Diagnostic>(self);
  std::string text(core::severity_text(diagnostic.severity));
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  text += ' ';
  text += diagnostic.code();
  text += ": ";
  text += diagnostic.message;
  return new_str(text);
}

PyGetSetDef diagnostic_getters[] = {
    {"code", &getter_entry<&diagnostic_code>, nullptr, nullptr, nullptr},
    {"severity", &getter_entry<&diagnostic_severity>, nullptr,
     "`\"error\"`, `\"warning\"`, `\"remark\"`, or `\"note\"`.", nullptr},
    {"message", &getter_entry<&diagnostic_message>, nullptr, nullptr, nullptr},
    {"id", &getter_entry<&diagnostic_id>, nullptr, nullptr, nullptr},
    {"target", &getter_entry<&diagnostic_target>, nullptr, nullptr, nullptr},
    {"suggested_action", &getter_entry<&diagnostic_suggested_action>, nullptr, nullptr, nullptr},
    {"related", &getter_entry<&diagnostic_related>, nullptr, nullptr, nullptr},
    {"spans", &getter_entry<&diagnostic_spans>, nullptr, nullptr, nullptr},
    {"details", &getter_entry<&diagnostic_details>, nullptr,
     "Free form structured detail, or `None` when the finding carries none.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

constexpr const char* k_diagnostic_doc =
    "One coded, user facing finding from a parse, read, transform, or write\n"
    "pass: the Python mirror of `kelvane_core::Diagnostic`. Every module\n"
    "carries a list of these; `KelModule.diagnostics` returns them natively\n"
    "instead of the `diagnostics_json` string form.";

PyType_Slot diagnostic_slots[] = {
    {Py_tp_doc, const_cast<char*>(k_diagnostic_doc)},
    {Py_tp_new, reinterpret_cast<void*>(&refusing_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(&dealloc_instance<Diagnostic>)},
    {Py_tp_repr, reinterpret_cast<void*>(&unary_entry<&diagnostic_repr>)},
    {Py_tp_str, reinterpret_cast<void*>(&unary_entry<&diagnostic_str>)},
    {Py_tp_richcompare, reinterpret_cast<void*>(&equality_compare<Diagnostic, ClassId::diagnostic, &diagnostics_equal>)},
    {Py_tp_getset, diagnostic_getters},
    {0, nullptr},
};
PyType_Spec diagnostic_spec = class_spec_for<Diagnostic>("kelvane._kelvane.Diagnostic", diagnostic_slots);

// --- ComponentId ---

bool component_ids_equal(const ComponentId& a, const ComponentId& b) { return a == b; }

constexpr std::string_view k_component_id_parameters[] = {"component_type", "local_id"};
constexpr ArgumentSpec k_component_id_spec{"__new__", "ComponentId", k_component_id_parameters, 0, 2};

ObjectRef component_id_new(PyTypeObject*, PyObject* args, PyObject* kwargs) {
  CallArguments<2> arguments;
  if (!arguments.extract(k_component_id_spec, args, kwargs)) return {};
  auto component_type = text_argument(arguments[0], "component_type");
  if (!component_type) return {};
  auto local_id = text_argument(arguments[1], "local_id");
  if (!local_id) return {};
  auto id = core::new_component_id(std::string(*component_type), std::string(*local_id));
  if (!id.ok()) return raise_error_report(id.error());
  return new_component_id_object(std::move(id).value());
}

ObjectRef component_type_getter(PyObject* self) { return new_str(held<ComponentId>(self).component_type()); }
ObjectRef local_id_getter(PyObject* self) { return new_str(held<ComponentId>(self).local_id()); }

ObjectRef component_id_repr(PyObject* self) {
  const ComponentId& id = held<ComponentId>(self);
  std::string text = "ComponentId(component_type=";
  append_quoted(text, id.component_type());
  text += ", local_id=";
  append_quoted(text, id.local_id());
  text += ')';
  return new_str(text);
}

ObjectRef component_id_str(PyObject* self) {
  const ComponentId& id = held<ComponentId>(self);
  return new_str(id.to_string());
}

// SipHash-1-3 under the zero key over type, 0xFF, local id, 0xFF: the same in every process.
Py_hash_t component_id_hash(PyObject* self) noexcept {
  return run_number_entry<Py_hash_t>([&]() -> std::optional<Py_hash_t> {
    const ComponentId& id = held<ComponentId>(self);
    std::string data;
    data.reserve(id.component_type().size() + id.local_id().size() + 2);
    data += id.component_type();
    data += '\xFF';
    data += id.local_id();
    data += '\xFF';
    const auto hash = static_cast<Py_hash_t>(siphash13_zero_key(data));
    return hash == -1 ? -2 : hash;
  });
}

PyGetSetDef component_id_getters[] = {
    {"component_type", &getter_entry<&component_type_getter>, nullptr, nullptr, nullptr},
    {"local_id", &getter_entry<&local_id_getter>, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

constexpr const char* k_component_id_doc = "ComponentId(component_type, local_id)\n--\n\n";

PyType_Slot component_id_slots[] = {
    {Py_tp_doc, const_cast<char*>(k_component_id_doc)},
    {Py_tp_new, reinterpret_cast<void*>(&new_entry<&component_id_new>)},
    {Py_tp_dealloc, reinterpret_cast<void*>(&dealloc_instance<ComponentId>)},
    {Py_tp_repr, reinterpret_cast<void*>(&unary_entry<&component_id_repr>)},
    {Py_tp_str, reinterpret_cast<void*>(&unary_entry<&component_id_str>)},
    {Py_tp_richcompare,
     reinterpret_cast<void*>(&equality_compare<ComponentId, ClassId::component_id, &component_ids_equal>)},
    {Py_tp_hash, reinterpret_cast<void*>(&component_id_hash)},
    {Py_tp_getset, component_id_getters},
    {0, nullptr},
};
PyType_Spec component_id_spec = class_spec_for<ComponentId>("kelvane._kelvane.ComponentId", component_id_slots);

}  // namespace

PyType_Spec& diagnostic_class_spec(ClassId id) {
  switch (id) {
    case ClassId::component_id:
      return component_id_spec;
    case ClassId::diagnostic:
      return diagnostic_spec;
    default:
      return span_spec;
  }
}

ObjectRef new_diagnostic_object(core::Diagnostic diagnostic) {
  return new_instance<Diagnostic>(ClassId::diagnostic, std::move(diagnostic));
}

ObjectRef diagnostics_to_py_list(std::vector<core::Diagnostic> diagnostics) {
  ObjectRef list = new_list(static_cast<Py_ssize_t>(diagnostics.size()));
  for (std::size_t i = 0; i < diagnostics.size(); ++i) {
    ObjectRef object = new_diagnostic_object(std::move(diagnostics[i]));
    if (!object) return {};
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), object.release());
  }
  return list;
}

bool set_diagnostics_entry(PyObject* dict, std::vector<core::Diagnostic> diagnostics) {
  ObjectRef list = diagnostics_to_py_list(std::move(diagnostics));
  if (!list) return false;
  ObjectRef key = new_str("diagnostics");
  return PyDict_SetItem(dict, key.get(), list.get()) == 0;
}

ObjectRef new_source_span_object(core::SourceSpan span) {
  return new_instance<SourceSpan>(ClassId::source_span, std::move(span));
}

ObjectRef new_component_id_object(core::ComponentId id) {
  return new_instance<ComponentId>(ClassId::component_id, std::move(id));
}

ObjectRef component_ids_to_py_tuple(std::span<const core::ComponentId> ids) {
  ObjectRef tuple = new_tuple(static_cast<Py_ssize_t>(ids.size()));
  for (std::size_t i = 0; i < ids.size(); ++i) {
    ObjectRef object = new_component_id_object(ids[i]);
    if (!object) return {};
    PyTuple_SetItem(tuple.get(), static_cast<Py_ssize_t>(i), object.release());
  }
  return tuple;
}

ObjectRef component_identity_to_py_dict(const std::optional<tx::TerminalReference>& reference) {
  if (!reference) return new_none();
  ObjectRef equipment = new_dict();
  if (!set_text_entry(equipment.get(), "component_type", reference->equipment.component_type()) ||
      !set_text_entry(equipment.get(), "local_id", reference->equipment.local_id())) {
    return {};
  }
  ObjectRef dict = new_dict();
  if (!set_object_entry(dict.get(), "equipment", std::move(equipment)) ||
      !set_count_entry(dict.get(), "terminal", reference->terminal)) {
    return {};
  }
  return dict;
}

const core::ComponentId& component_id_of(PyObject* object) { return held<ComponentId>(object); }

}  // namespace kelvane::py
