#pragma once

#include "tensor/Tensor.hpp"

#include <QString>

#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace orvalis::tensor {

// Thrown by Module::update when the tensors do not match the parameters exactly.
class ModuleUpdateError : public std::runtime_error {
public:
    struct Mismatch {
        std::string key;
        Shape expected;
        Shape actual;
    };
    ModuleUpdateError(std::vector<std::string> unknown, std::vector<std::string> missing,
                      std::vector<Mismatch> mismatched);

    const std::vector<std::string> &unknownKeys() const { return unknown_; }
    const std::vector<std::string> &missingKeys() const { return missing_; }
    const std::vector<Mismatch> &mismatched() const { return mismatched_; }
    QString errorDescription() const;

private:
    std::vector<std::string> unknown_;
    std::vector<std::string> missing_;
    std::vector<Mismatch> mismatched_;
};

// A node of the model's module tree. Parameters and children are registered under fixed keys;
// a parameter's full key is the chain of keys from the root joined by full stops (list
// elements are registered by their position). Modules hold pointers to their members and are
// therefore neither copied nor moved.
class Module {
public:
    Module() = default;
    Module(const Module &) = delete;
    Module &operator=(const Module &) = delete;
    virtual ~Module() = default;

    // Every parameter below this module with its full key, in registration order.
    std::vector<std::pair<std::string, Tensor *>> namedParameters();
    std::vector<std::pair<std::string, const Tensor *>> namedParameters() const;

    // Replaces every parameter by the tensor of the same key (sharing its storage). Strict:
    // every tensor must name a parameter, every parameter must receive a tensor, and shapes
    // must be equal; otherwise throws ModuleUpdateError and changes nothing. Afterwards every
    // module of the tree is told through parametersReplaced().
    void update(const std::map<std::string, Tensor> &tensors);

protected:
    // Called on every module of the tree after update() replaced the parameters.
    virtual void parametersReplaced() {}
    void registerParameter(std::string key, Tensor &parameter);
    void registerModule(std::string key, Module &child);

private:
    struct Entry {
        std::string key;
        Tensor *parameter = nullptr;
        Module *child = nullptr;
    };
    template <typename Out> void collect(const std::string &prefix, Out &out) const;
    void announceReplaced();
    std::vector<Entry> entries_;
};

}  // namespace orvalis::tensor
