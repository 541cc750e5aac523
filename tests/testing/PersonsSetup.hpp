#pragma once

// Hands the persons operations to a state, as the composition root does: over the shared face
// services unless others are given (those must outlive the state's use of them).

#include "app/AppState.hpp"
#include "app/persons/PersonsOperations.hpp"
#include "services/faces/FaceClusteringService.hpp"
#include "services/faces/FaceDetectionService.hpp"

#include <memory>

namespace orvalis::test {

inline void handInPersons(AppState &state, FaceDetectionService &detection = FaceDetectionService::shared(),
                          FaceClusteringService &clustering = FaceClusteringService::shared())
{
    state.setPersons(std::make_unique<PersonsOperations>(state, detection, clustering));
}

}  // namespace orvalis::test
