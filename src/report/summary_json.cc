/*
 * Writes a `Summary`, the notes and an optional comparison as one JSON text. `SummaryJson` drives
 * a single `JsonWriter` from top to bottom, and the helpers append to it in place, so the order of
 * calls is the order of keys in the output. Each helper that opens an object or array closes it
 * before returning, and a key is written right before its value.
 */
#include "report/summary_json.h"

#include "report/json_writer.h"

namespace quenmar::report {
namespace {

// `run` tells the whole run's figures from a test's. It must match how they were computed: p50 and
// p95 are filled in only for the whole run, and would be written as 0 for a test.
void WriteFigures(JsonWriter& json, const Figures& f, bool run) {
  json.BeginObject(true);
  if (f.traffic) {
    json.Key("sum").Number(f.sum);
    if (run) {
      json.Key("min").Number(f.min);
      json.Key("mean").Number(f.mean);
      json.Key("max").Number(f.max);
    }
  } else {
    json.Key("first").Number(f.first);
    json.Key("last").Number(f.last);
    json.Key("min").Number(f.min);
    json.Key("mean").Number(f.mean);
    json.Key("max").Number(f.max);
  }
  if (run) {
    json.Key("p50").Number(f.p50);
    json.Key("p95").Number(f.p95);
  }
  json.EndObject();
}

void WriteMetrics(JsonWriter& json, const std::vector<std::string>& columns, const std::vector<Figures>& figures,
                  bool run) {
  json.BeginObject();
  // The loop runs over `figures`, not `columns`, so a test without rows gets an empty object.
  // Otherwise both have the same length and order.
  for (std::size_t c = 0; c < figures.size(); ++c) {
    json.Key(columns[c]);
    WriteFigures(json, figures[c], run);
  }
  json.EndObject();
}

// The branch is picked at compile time from T: codes and timestamps go out as integers,
// `duration_ms` as a floating-point number.
template <typename T>
void OptionalNumber(JsonWriter& json, const std::optional<T>& value) {
  if (!value) {
    json.Null();
  } else if constexpr (std::is_integral_v<T>) {
    json.Integer(*value);
  } else {
    json.Number(*value);
  }
}

void WriteTestName(JsonWriter& json, const TestSummary& test) {
  json.Key("class").String(test.class_name);
  json.Key("test").String(test.test);
}

// The comparison refers to tests by index: `run_index` and `only_in_run` point into `run.tests`,
// `only_in_base` into the baseline's tests. Both summaries must therefore be the ones it was
// computed from, with their tests in unchanged order. `input.comparison` and `input.base` are
// dereferenced unchecked.
void WriteComparison(JsonWriter& json, const ComparisonInput& input, const Summary& run) {
  const Comparison& comparison = *input.comparison;
  json.BeginObject();
  json.Key("baseline").String(input.base_path);
  json.Key("threshold").Number(comparison.threshold);
  json.Key("regression").Bool(comparison.regression);
  json.Key("tests").BeginArray();
  for (const TestComparison& test : comparison.tests) {
    json.BeginObject();
    WriteTestName(json, run.tests[test.run_index]);
    json.Key("regression").Bool(test.regression);
    json.Key("changes").BeginArray();
    for (const FigureChange& change : test.changes) {
      json.BeginObject(true);
      json.Key("column").String(change.column);
      json.Key("figure").String(change.figure);
      json.Key("base").Number(change.base);
      json.Key("run").Number(change.run);
      // Growth from zero has no percentage: null, with "over" true.
      json.Key("growth").Number(change.growth);
      json.Key("over").Bool(change.over);
      json.EndObject();
    }
    json.EndArray();
    json.EndObject();
  }
  json.EndArray();
  json.Key("only_in_baseline").BeginArray();
  for (std::size_t i : comparison.only_in_base) {
    json.BeginObject(true);
    WriteTestName(json, input.base->tests[i]);
    json.EndObject();
  }
  json.EndArray();
  json.Key("only_in_run").BeginArray();
  for (std::size_t i : comparison.only_in_run) {
    json.BeginObject(true);
    WriteTestName(json, run.tests[i]);
    json.EndObject();
  }
  json.EndArray();
  json.EndObject();
}

}  // namespace

std::string SummaryJson(const Summary& summary, const std::vector<std::string>& notes,
                        const ComparisonInput* comparison) {
  JsonWriter json(true);
  json.BeginObject();
  json.Key("status");
  if (summary.status) {
    json.String(*summary.status);
  } else {
    json.Null();
  }
  json.Key("duration_ms");
  OptionalNumber(json, summary.duration_ms);
  json.Key("tests").BeginArray();
  for (const TestSummary& test : summary.tests) {
    json.BeginObject();
    WriteTestName(json, test);
    json.Key("code");
    OptionalNumber(json, test.code);
    json.Key("start");
    OptionalNumber(json, test.start);
    json.Key("end");
    OptionalNumber(json, test.end);
    json.Key("outcome").String(OutcomeText(test.outcome));
    json.Key("metrics");
    WriteMetrics(json, summary.columns, test.metrics, false);
    json.EndObject();
  }
  json.EndArray();
  json.Key("run");
  WriteMetrics(json, summary.columns, summary.run, true);
  json.Key("notes").BeginArray();
  for (const std::string& note : notes) json.String(note);
  json.EndArray();
  // Without a comparison the key is left out altogether rather than written as null.
  if (comparison != nullptr) {
    json.Key("comparison");
    WriteComparison(json, *comparison, summary);
  }
  json.EndObject();
  // The text is taken only once the outermost object is closed; the newline is added after it.
  std::string text = json.Take();
  text.push_back('\n');
  return text;
}

}  // namespace quenmar::report
