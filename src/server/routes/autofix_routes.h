#pragma once

#include <map>
#include <string>

#include "services/autofix/ai/ai_fixer.h"
#include "services/autofix/fix_proposal.h"
#include "services/autofix/package_health.h"
#include "state/autofix_providers.h"

namespace anvilo {

class ApiRouter;
class BackendState;
class EventHub;

// What the autofix routes keep in memory for the life of the worker; nothing
// of it is written to disk.
struct AutofixState {
  // run id → the last analysis of the run; dropped when an analysis yields none.
  std::map<std::string, RunAutoFix, std::less<>> runFixes;
  // run id → the state of the AI run of that failed run; never removed.
  std::map<std::string, AiFixSession, std::less<>> aiSessions;
  // project id → the last package report.
  std::map<std::string, PackageHealthReport, std::less<>> packageReports;
  // project id → proposal id → proposal of the package routes; dropped for a
  // project by the next package report.
  std::map<std::string, std::map<std::string, FixProposal>, std::less<>> packageProposals;
};

// The autofix routes, in this order (the router's matching order):
//
//   GET    "/autofix/runs/:runId": {} or {"fix": {"proposals", "chain"}}, the
//          run's log analysed anew;
//   POST   "/autofix/runs/:runId/apply" {"projectId", "proposalId"}:
//          {"result", "round"?}; 404 for an unknown project, 409 for a
//          proposal neither the analysis nor the AI result holds and for a
//          run of another project;
//   POST   "/autofix/undo" {"backupId"}: {"restored", "skipped"};
//   GET    "/autofix/runs/:runId/learnable": the rounds a green build confirmed;
//   POST   "/autofix/rules/save", "/autofix/rules/dismiss" {"backupId"}: 204,
//          404 for an unknown round;
//   GET    "/autofix/runs/:runId/ai": the AI session;
//   POST   "/autofix/runs/:runId/ai" {"projectId"}: starts the AI agent in the
//          background and answers the running session; 404 for an unknown
//          project, 409 while it runs and for a run of another project;
//   GET    "/autofix/ai/key": {"source", "configured", "hint"?};
//   PUT    "/autofix/ai/key" {"key"}: {} or {"error"};
//   DELETE "/autofix/ai/key": 204;
//   POST   "/autofix/ai/key/test": {"ok", "message"};
//   GET    "/autofix/ai/spent" (query "day"): {"usd"};
//   GET    "/autofix/diagnosis/:runId": the known failures of the run;
//   POST   "/autofix/diagnosis/:runId/fix" {"projectId", "diagnosisId",
//          "optionIndex"}: {"run"} or {}; 404, 409 for a run of another project;
//   GET    "/autofix/packages/:projectId": the package report, run anew;
//   POST   "/autofix/packages/:projectId/proposals": its repairs;
//   POST   "/autofix/packages/:projectId/upgrade" {"name", "version",
//          "current"?}: {"proposal"} or {};
//   POST   "/autofix/packages/:projectId/apply" {"proposalId"}: ApplyResult;
//          409 for a proposal no longer kept.
//
// Events: "autofix.ai" {"runId", "session"} at the start, each progress text
// and the end of an AI run; invalidations "autofix/rounds", "autofix/ai-spent"
// and "autofix/ai-key". The project of a request that names a run must be the
// run's own, so a repair never lands in another project's folder or chain.
// Runs on the worker's event loop; the state container, the hub and the
// router must outlive the routes' use (an AI run still going when they end
// stops at its next step).
void registerAutofixRoutes(ApiRouter& router, BackendState& state, EventHub& hub);

}  // namespace anvilo
