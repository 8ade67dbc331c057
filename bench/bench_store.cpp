// Store operations on a school-sized shoot: the queries the page runs after
// every photo (class counts, the class list) and a step of the current pupil.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "store/db.hpp"
#include "store/shoot.hpp"
#include "store/students.hpp"

namespace {

// The scratch shoot each benchmark works on: its folder, the handle whose root and connection
// point there, and the id of the first class inserted, which the per-pupil benchmarks query.
struct School {
  std::filesystem::path dir;
  velmora::shoot::ShootHandle handle;
  std::int64_t big_class = 0;
};

// `classes` classes of `per_class` pupils, a third of them photographed.
School make_school(int classes, int per_class) {
  // mkdtemp replaces the trailing XXXXXX in place with a unique suffix and creates the folder; no
  // benchmark can run without it, so a failure aborts.
  std::string tmpl = (std::filesystem::temp_directory_path() / "velmora-bench-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) std::abort();
  School s{tmpl, {}, 0};
  s.handle.root = tmpl;
  s.handle.conn = velmora::db::open_or_init(s.dir);
  // All inserts share one transaction, committed once after the last class.
  velmora::db::Transaction tx(s.handle.conn);
  for (int c = 0; c < classes; ++c) {
    s.handle.conn.prepare("INSERT INTO classe (nom) VALUES (?1)")
        .bind(1, "Classe " + std::to_string(c))
        .run();
    std::int64_t cid = s.handle.conn.last_insert_rowid();
    if (c == 0) s.big_class = cid;
    for (int e = 0; e < per_class; ++e) {
      auto st = s.handle.conn.prepare(
          "INSERT INTO eleve (classe_id, nom, prenom, photo_path) VALUES (?1, ?2, ?3, ?4)");
      // The surname index is scrambled so name order differs from insertion order: with 30 per
      // class, e = 1 gives 7919 % 30 = 29 and e = 2 gives 28.
      st.bind(1, cid).bind(2, "Nom" + std::to_string((e * 7919) % per_class)).bind(3, "Prénom");
      // Pupils 0, 3, 6 and so on get a photo path and the rest null, so a third are photographed:
      // 10 of 30.
      if (e % 3 == 0)
        st.bind(4, "eleves/x.jpg");
      else
        st.bind(4, std::nullopt);
      st.run();
    }
  }
  tx.commit();
  return s;
}

void BM_ListClasses(benchmark::State& state) {
  School s = make_school(static_cast<int>(state.range(0)), 30);
  for (auto _ : state) benchmark::DoNotOptimize(velmora::students::list_classes(s.handle.conn));
  std::filesystem::remove_all(s.dir);
}
BENCHMARK(BM_ListClasses)->Arg(10)->Arg(100);

void BM_ListEleves(benchmark::State& state) {
  School s = make_school(20, static_cast<int>(state.range(0)));
  for (auto _ : state)
    benchmark::DoNotOptimize(velmora::students::list_eleves(s.handle.conn, s.big_class));
  std::filesystem::remove_all(s.dir);
}
BENCHMARK(BM_ListEleves)->Arg(30)->Arg(1000);

void BM_NextPupil(benchmark::State& state) {
  School s = make_school(20, static_cast<int>(state.range(0)));
  velmora::students::set_classe_active(s.handle, s.big_class);
  for (auto _ : state) {
    auto e = velmora::students::step_eleve_courant(s.handle, +1);
    // When the step returns the pupil the handle already holds as current, set_classe_active on
    // the big class is called again inside the timed loop before the next step.
    if (e && e->id == s.handle.eleve_courant_id)
      velmora::students::set_classe_active(s.handle, s.big_class);
  }
  std::filesystem::remove_all(s.dir);
}
BENCHMARK(BM_NextPupil)->Arg(30)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
