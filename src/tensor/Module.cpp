/*
 * Keeps a tree of named parameters and replaces them all together or not at all. Modules register
 * members as entries, collect flattens the tree into full keys, and update compares those with the
 * given tensors. Only when everything matches does it assign, after which announceReplaced walks
 * the tree so modules can rebuild what they derive from parameters.
 */
#include "tensor/Module.hpp"

#include <algorithm>

namespace orvalis::tensor {

namespace {
std::string describe(const std::vector<std::string> &unknown, const std::vector<std::string> &missing,
                     const std::vector<ModuleUpdateError::Mismatch> &mismatched)
{
    std::string text = "parameter update failed:";
    auto list = [&text](const char *what, const std::vector<std::string> &keys) {
        if (keys.empty())
            return;
        text += std::string(" ") + what + " (" + std::to_string(keys.size()) + "):";
        // Names at most eight keys while the count stays complete: ten unknown keys give "(10)",
        // eight names and an ellipsis.
        for (size_t i = 0; i < keys.size() && i < 8; ++i)
            text += " " + keys[i];
        if (keys.size() > 8)
            text += " …";
        text += ";";
    };
    list("unknown tensors", unknown);
    list("missing tensors", missing);
    std::vector<std::string> shapes;
    for (const auto &m : mismatched)
        shapes.push_back(m.key + " " + shapeText(m.actual) + " expected " + shapeText(m.expected));
    list("shape mismatches", shapes);
    return text;
}
}  // namespace

// The base class is initialised before the members, so describe reads the vectors before they are
// moved from.
ModuleUpdateError::ModuleUpdateError(std::vector<std::string> unknown, std::vector<std::string> missing,
                                     std::vector<Mismatch> mismatched)
    : std::runtime_error(describe(unknown, missing, mismatched)),
      unknown_(std::move(unknown)),
      missing_(std::move(missing)),
      mismatched_(std::move(mismatched))
{
}

QString ModuleUpdateError::errorDescription() const
{
    return QStringLiteral("Die Modellgewichte passen nicht zum Modell: ") + QString::fromStdString(what());
}

// Walks depth first, extending the prefix at each level: child "a" holding parameter "b" yields
// "a.b", with no leading stop at the root. The template lets one walk fill both the mutable and
// the const list.
template <typename Out> void Module::collect(const std::string &prefix, Out &out) const
{
    for (const Entry &entry : entries_) {
        const std::string key = prefix.empty() ? entry.key : prefix + "." + entry.key;
        if (entry.parameter)
            out.emplace_back(key, entry.parameter);
        else
            entry.child->collect(key, out);
    }
}

std::vector<std::pair<std::string, Tensor *>> Module::namedParameters()
{
    std::vector<std::pair<std::string, Tensor *>> out;
    collect("", out);
    return out;
}

std::vector<std::pair<std::string, const Tensor *>> Module::namedParameters() const
{
    std::vector<std::pair<std::string, const Tensor *>> out;
    collect("", out);
    return out;
}

void Module::update(const std::map<std::string, Tensor> &tensors)
{
    const auto parameters = namedParameters();
    std::vector<std::string> missing;
    std::vector<ModuleUpdateError::Mismatch> mismatched;
    std::map<std::string, bool> known;
    for (const auto &[key, parameter] : parameters) {
        known[key] = true;
        const auto found = tensors.find(key);
        if (found == tensors.end())
            missing.push_back(key);
        else if (found->second.shape() != parameter->shape())
            mismatched.push_back({key, parameter->shape(), found->second.shape()});
    }
    std::vector<std::string> unknown;
    for (const auto &entry : tensors)
        if (!known.count(entry.first))
            unknown.push_back(entry.first);
    // All three lists are complete by now, so one exception reports every problem, and no
    // parameter has been assigned yet.
    if (!unknown.empty() || !missing.empty() || !mismatched.empty())
        throw ModuleUpdateError(std::move(unknown), std::move(missing), std::move(mismatched));
    // at cannot throw here, because a key without a tensor would have landed in missing.
    for (const auto &[key, parameter] : parameters)
        *parameter = tensors.at(key);
    announceReplaced();
}

void Module::announceReplaced()
{
    // Children are told before their parent, so a parent's parametersReplaced may rely on what its
    // children rebuilt in theirs.
    for (const Entry &entry : entries_)
        if (entry.child)
            entry.child->announceReplaced();
    parametersReplaced();
}

void Module::registerParameter(std::string key, Tensor &parameter)
{
    // An entry sets either the parameter or the child pointer, and the tree walks tell the two
    // kinds apart by that.
    entries_.push_back({std::move(key), &parameter, nullptr});
}

void Module::registerModule(std::string key, Module &child) { entries_.push_back({std::move(key), nullptr, &child}); }

}  // namespace orvalis::tensor
