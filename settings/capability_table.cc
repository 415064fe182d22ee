/*
 * Runs an ordered list of construction statements into a nested lookup table: model, mini flag,
 * firmware version, property, and at the end a pointer to a descriptor. Each statement works on
 * the table as built so far, so a copy takes just the cells written before it and later writes to
 * its source do not reach it. Copies duplicate pointers, not descriptors, so one descriptor may
 * serve many cells while the descriptor list owns it. A copy or share from something absent ends
 * the build with an exception.
 */
#include "settings/capability_table.h"

#include <string>

#include "foundation/gexception.h"
#include "settings/property_descriptors.h"

namespace kd {

namespace {

// Does not return, so callers use the iterator or pointer they have just tested without an else
// branch. The model named is the one being built, not the source it asked for.
[[noreturn]] void ThrowBadRow(const char* what, CAMERA_MODEL model) {
  throw GException(0, (std::string("capability rows of model ") + std::to_string(model) + ": " + what).c_str(), 0);
}

std::unique_ptr<KDSetup::Property> MakeDescriptor(const CapabilityStep& step, const CapabilityContext& context) {
  switch (step.op) {
    case CapabilityOp::kNumber:
      return std::make_unique<PropertyNumber>(step.minimum, step.maximum, step.text);
    case CapabilityOp::kIrisStatus:
      return std::make_unique<PropertyIrisStatus>();
    case CapabilityOp::kLighting:
      return std::make_unique<PropertyLighting>(context.bias_minutes);
    case CapabilityOp::kNightTrigger:
      return std::make_unique<PropertyDNNightTrigger>(context.settings);
    case CapabilityOp::kString:
      return std::make_unique<PropertyString>(step.text);
    case CapabilityOp::kLens:
      return std::make_unique<PropertyLens>(context.lenses);
    case CapabilityOp::kRoll:
      return std::make_unique<PropertyRoll>(step.minimum, step.maximum, step.text);
    case CapabilityOp::kLineSize:
      return std::make_unique<PropertyImageLineSize>(step.line[0], step.line[1], step.line[2], step.line[3],
                                                     step.line[4], step.line[5]);
    default:
      return nullptr;
  }
}

// Looks up without creating anything: operator[] would insert the absent level and hide a faulty
// row from the caller's null check.
const KDSetup::VersionTable* FindTable(const KDSetup::CapabilityTable& table, CAMERA_MODEL model, bool mini,
                                       std::uint32_t version) {
  const auto m = table.find(model);
  if (m == table.end()) return nullptr;
  const auto i = m->second.find(mini);
  if (i == m->second.end()) return nullptr;
  const auto v = i->second.find(version);
  return v == i->second.end() ? nullptr : &v->second;
}

}  // namespace

void BuildCapabilityTable(std::span<const CapabilityModelRows> rows, const CapabilityContext& context,
                          KDSetup::CapabilityTable& table,
                          std::vector<std::unique_ptr<KDSetup::Property>>& descriptors) {
  for (const auto& model_rows : rows) {
    const CAMERA_MODEL model = model_rows.model;
    for (const auto& step : model_rows.steps) {
      switch (step.op) {
        case CapabilityOp::kModelCopy: {
          const auto source = table.find(step.source_model);
          if (source == table.end()) ThrowBadRow("model copy from a missing model", model);
          // Copied to a local first, so the source is read in full before the destination entry is
          // created or replaced.
          auto copy = source->second;
          table[model] = std::move(copy);
          break;
        }
        case CapabilityOp::kMiniCopy: {
          auto& minis = table[model];
          const auto plain = minis.find(false);
          if (plain == minis.end()) ThrowBadRow("mini copy without mini-false tables", model);
          auto copy = plain->second;
          minis[true] = std::move(copy);
          break;
        }
        case CapabilityOp::kVersionCopy: {
          const auto* source = FindTable(table, model, step.mini, step.source_version);
          if (source == nullptr) ThrowBadRow("version copy from a missing table", model);
          auto copy = *source;
          table[model][step.mini][step.version] = std::move(copy);
          break;
        }
        case CapabilityOp::kErase:
          // Acts on this one version table alone; tables copied from it earlier keep the cell.
          table[model][step.mini][step.version].erase(step.property);
          break;
        case CapabilityOp::kShare: {
          const auto* source = FindTable(table, step.source_model, step.source_mini, step.source_version);
          const auto cell = source == nullptr ? KDSetup::VersionTable::const_iterator() : source->find(step.property);
          // The source test must come first: without a source the iterator is a mere placeholder
          // that may not be compared.
          if (source == nullptr || cell == source->end()) ThrowBadRow("share of a missing cell", model);
          table[model][step.mini][step.version][step.property] = cell->second;
          break;
        }
        default: {
          // Appended before the cell is written, so the descriptor has its owner by then. A
          // descriptor whose cell is replaced stays in the list, because copied tables may still
          // point to it.
          descriptors.push_back(MakeDescriptor(step, context));
          table[model][step.mini][step.version][step.property] = descriptors.back().get();
          break;
        }
      }
    }
  }
}

}  // namespace kd
