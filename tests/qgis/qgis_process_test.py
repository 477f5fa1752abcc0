# SPDX-License-Identifier: MIT
"""The catfield provider through qgis_process: its algorithms, simulate against the command-line chain, errors."""

import csv
import json
import os
import subprocess
import sys
import unittest

import numpy
from osgeo import gdal

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import qgis_test_support as support  # noqa: E402

SEARCH_RADIUS, SEED, REALIZATIONS = 8, 7, 6


class QgisProcessTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root, cls.environment = support.make_sandbox()
        cls.template, cls.points = support.make_inputs(cls.root)

    @classmethod
    def tearDownClass(cls):
        support.remove(cls.root)

    def folder(self, name):
        path = os.path.join(self.root, name)
        os.makedirs(path)
        return path

    def test_provider_lists_its_algorithms(self):
        listing = subprocess.run([support.QGIS_PROCESS, "list"], env=self.environment, capture_output=True,
                                 text=True, timeout=120)
        self.assertEqual(listing.returncode, 0, listing.stderr)
        for algorithm in ("catfield:simulate", "catfield:estimate", "catfield:check"):
            self.assertIn(algorithm, listing.stdout)

    def test_simulate_equals_the_command_line_chain(self):
        cases = [
            # name, the plugin's sample parameters, the same samples for catfield-tools import
            ("raster", {"SAMPLES_RASTER": self.template, "SAMPLE_FRACTION": 0.05},
             [self.template, "--sample", "0.05", "--seed", str(SEED)]),
            ("points", {"SAMPLES": self.points, "FIELD": "class", "TEMPLATE": self.template},
             [os.path.join(support.EXAMPLE, "points.csv"), "--field", "class", "--like", self.template,
              "--crs", "EPSG:32633"]),
        ]
        names = support.class_names()
        template_transform, template_srs, template_size = support.grid(self.template)
        outside = support.bands(self.template)[0][0] == 0
        for name, sample_parameters, import_arguments in cases:
            with self.subTest(name):
                folder = self.folder(f"simulate-{name}")
                chain = support.run_chain(os.path.join(folder, "chain"), import_arguments, SEARCH_RADIUS, SEED,
                                          REALIZATIONS, 30)
                out = {output: os.path.join(folder, f"{output.lower()}.tif")
                       for output in ("MOST_PROBABLE", "PROBABILITIES", "REALIZATIONS_OUTPUT")}
                result = support.run_qgis_process(self.environment, "catfield:simulate", {
                    **sample_parameters, "CLASSES": support.CLASSES_CSV, "SEARCH_RADIUS": SEARCH_RADIUS,
                    "SEED": SEED, "REALIZATIONS": REALIZATIONS, "THREADS": 2, **out})
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

                for path in out.values():
                    transform, srs, size = support.grid(path)
                    self.assertEqual((transform, size), (template_transform, template_size), path)
                    self.assertTrue(srs.IsSame(template_srs), path)

                [(most_probable, nodata, _, categories)] = support.bands(out["MOST_PROBABLE"])
                [(expected, _, _, _)] = support.bands(os.path.join(chain, "OPCON.tif"))
                numpy.testing.assert_array_equal(most_probable, expected)
                self.assertEqual(nodata, 0)
                numpy.testing.assert_array_equal(most_probable == 0, outside)
                self.assertTrue(set(numpy.unique(most_probable[~outside])) <= set(names))
                self.assertEqual({code: categories[code] for code in names}, names)

                probabilities = support.bands(out["PROBABILITIES"])
                self.assertEqual([description for _, _, description, _ in probabilities],
                                 [names[code] for code in sorted(names)])
                for category, (values, nodata, _, _) in enumerate(probabilities, start=1):
                    [(expected, _, _, _)] = support.bands(os.path.join(chain, f"PROBAB{category:02d}.tif"))
                    numpy.testing.assert_array_equal(values, expected)
                    self.assertEqual(nodata, -9999)
                    numpy.testing.assert_array_equal(values == -9999, outside)

                realizations = support.bands(out["REALIZATIONS_OUTPUT"])
                self.assertEqual(len(realizations), REALIZATIONS)
                for number, (values, _, _, _) in enumerate(realizations, start=1):
                    [(expected, _, _, _)] = support.bands(os.path.join(chain, f"REALIZ{number:02d}.tif"))
                    numpy.testing.assert_array_equal(values, expected)

    def test_an_input_problem_is_a_processing_error_with_the_message(self):
        folder = self.folder("errors")
        three_classes = os.path.join(folder, "three-classes.csv")
        with open(support.CLASSES_CSV, encoding="utf-8") as source, open(three_classes, "w") as file:
            file.writelines(source.readlines()[:-1])
        cases = [
            ("a code the classes do not list", {"SAMPLES_RASTER": self.template, "CLASSES": three_classes},
             "code 90"),
            ("points without a template", {"SAMPLES": self.points, "FIELD": "class"}, "TEMPLATE"),
            ("points without a field", {"SAMPLES": self.points, "TEMPLATE": self.template}, "FIELD"),
            ("a seed catfield refuses", {"SAMPLES_RASTER": self.template, "SEED": -5}, "SEED"),
            ("a search radius the run refuses", {"SAMPLES_RASTER": self.template, "SEARCH_RADIUS": 1},
             "SEARCH_RADIUS"),
            ("both points and a raster", {"SAMPLES": self.points, "FIELD": "class", "TEMPLATE": self.template,
                                          "SAMPLES_RASTER": self.template}, "one way"),
        ]
        for name, parameters, message in cases:
            with self.subTest(name):
                destination = os.path.join(folder, name.replace(" ", "-") + ".tif")
                result = support.run_qgis_process(self.environment, "catfield:simulate", {
                    **parameters, "REALIZATIONS": 2, "MOST_PROBABLE": destination,
                    "PROBABILITIES": destination + ".probabilities.tif"})
                output = result.stdout + result.stderr
                self.assertNotEqual(result.returncode, 0, output)
                self.assertIn(message, output)
                self.assertNotIn("Traceback", output)
                # QGIS's words: no command-line flag, no copy the plugin made of a layer.
                self.assertNotRegex(output, r"--[a-z]")
                self.assertNotRegex(output, r"catfield-qgis-[0-9]+-")
                self.assertFalse(os.path.exists(destination))


    def test_a_destination_that_cannot_be_written_is_refused_before_the_run(self):
        folder = self.folder("unwritable")
        locked = self.folder("unwritable/locked")
        a_file = os.path.join(folder, "a-file")
        with open(a_file, "w", encoding="utf-8") as file:
            file.write("not a folder\n")
        os.chmod(locked, 0o555)
        self.addCleanup(os.chmod, locked, 0o755)
        cases = [("PROBABILITIES", os.path.join(a_file, "probabilities.tif")),
                 ("REALIZATIONS_OUTPUT", os.path.join(a_file, "more", "realizations.tif")),
                 ("PROBABILITIES", os.path.join(folder, "probabilities.img"))]
        # Permissions do not stop root, whom CI may run the tests as.
        if not os.access(locked, os.W_OK):
            cases += [("PROBABILITIES", os.path.join(locked, "probabilities.tif")),
                      ("REALIZATIONS_OUTPUT", os.path.join(locked, "more", "realizations.tif"))]
        for name, destination in cases:
            with self.subTest(name=name, destination=destination):
                out = {"MOST_PROBABLE": os.path.join(folder, "most_probable.tif"),
                       "PROBABILITIES": os.path.join(folder, "probabilities.tif"), name: destination}
                result = support.run_qgis_process(self.environment, "catfield:simulate", {
                    "SAMPLES_RASTER": self.template, "SAMPLE_FRACTION": 0.05, "REALIZATIONS": 2, **out})
                output = result.stdout + result.stderr
                self.assertNotEqual(result.returncode, 0, output)
                self.assertIn(name, output)
                self.assertNotIn("Traceback", output)
                self.assertEqual(sorted(os.listdir(folder)), ["a-file", "locked"])
                self.assertEqual(os.listdir(locked), [])

    def test_more_realizations_than_the_run_files_number_are_all_in_the_raster(self):
        folder = self.folder("hundred")
        realizations = 101
        chain = support.run_chain(os.path.join(folder, "chain"), [self.template, "--sample", "0.05", "--seed",
                                                                  str(SEED)], SEARCH_RADIUS, SEED, realizations, 30)
        out = {name: os.path.join(folder, f"{name.lower()}.tif")
               for name in ("MOST_PROBABLE", "PROBABILITIES", "REALIZATIONS_OUTPUT")}
        result = support.run_qgis_process(self.environment, "catfield:simulate", {
            "SAMPLES_RASTER": self.template, "SAMPLE_FRACTION": 0.05, "CLASSES": support.CLASSES_CSV,
            "SEARCH_RADIUS": SEARCH_RADIUS, "SEED": SEED, "REALIZATIONS": realizations, **out})
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        bands = support.bands(out["REALIZATIONS_OUTPUT"])
        self.assertEqual([description for _, _, description, _ in bands],
                         [f"realization {number}" for number in range(1, realizations + 1)])
        # The program writes files for the first 99; the rest are the same run's, which the plugin keeps too.
        for number in (1, 99):
            [(expected, _, _, _)] = support.bands(os.path.join(chain, f"REALIZ{number:02d}.tif"))
            numpy.testing.assert_array_equal(bands[number - 1][0], expected)
        [(most_probable, _, _, _)] = support.bands(out["MOST_PROBABLE"])
        outside = most_probable == 0
        for values, nodata, _, _ in bands[99:]:
            self.assertEqual(nodata, 0)
            numpy.testing.assert_array_equal(values == 0, outside)
            self.assertTrue(set(numpy.unique(values[~outside])) <= set(support.class_names()))

    def test_estimate_gives_a_mean_length_per_class(self):
        folder = self.folder("estimate")
        cases = [("auto", 0, True), ("empirical", 1, False)]
        names = support.class_names()
        for model, index, fitted in cases:
            with self.subTest(model):
                out = {"TRANSITIONS": os.path.join(folder, f"transitions-{model}.csv"),
                       "MEAN_LENGTHS_OUTPUT": os.path.join(folder, f"mean-lengths-{model}.csv"),
                       "PARAMETERS": os.path.join(folder, f"PARAMETERS-{model}.TXT")}
                result = support.run_qgis_process(self.environment, "catfield:estimate", {
                    "SAMPLES_RASTER": self.template, "SAMPLE_FRACTION": 0.05, "CLASSES": support.CLASSES_CSV,
                    "SEARCH_RADIUS": SEARCH_RADIUS, "SEED": SEED, "MODEL": index, **out})
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                with open(out["MEAN_LENGTHS_OUTPUT"], encoding="utf-8") as file:
                    rows = list(csv.DictReader(file))
                self.assertEqual([(int(row["category"]), row["name"]) for row in rows],
                                 list(enumerate((names[code] for code in sorted(names)), start=1)))
                for row in rows:
                    self.assertEqual(bool(row["mean_length"]), fitted, row)
                    if fitted:
                        self.assertGreaterEqual(float(row["mean_length"]), 1.0)
                        self.assertRegex(row["source"], r"^(fitted over lags 1\.\.\d+ from \d+ pairs|fallback: )")
                    else:
                        self.assertEqual(row["source"], "the empirical model has no mean lengths")
                with open(out["TRANSITIONS"], encoding="utf-8") as file:
                    transitions = list(csv.DictReader(file))
                lags = sorted({int(row["lag"]) for row in transitions})
                self.assertEqual(lags, list(range(1, len(lags) + 1)))
                self.assertEqual(len(transitions), len(lags) * len(names) ** 2)
                # Each row of each lag's table sums to 1.
                sums = {}
                for row in transitions:
                    key = (row["lag"], row["from"])
                    sums[key] = sums.get(key, 0.0) + float(row["probability"])
                self.assertTrue(sums)
                for key, total in sums.items():
                    self.assertAlmostEqual(total, 1.0, places=4, msg=key)

    def test_estimate_writes_the_packages_parameters_with_and_without_matched_proportions(self):
        sys.path.insert(0, os.path.join(support.BUILD_DIR, "python", "package"))
        import catfield

        folder = self.folder("match-proportions")
        grid = catfield.read_raster(self.template, classes=support.CLASSES_CSV, sample=0.05, seed=SEED)
        for match in (False, True):
            with self.subTest(match=match):
                out = {"TRANSITIONS": os.path.join(folder, f"transitions-{match}.csv"),
                       "MEAN_LENGTHS_OUTPUT": os.path.join(folder, f"mean-lengths-{match}.csv"),
                       "PARAMETERS": os.path.join(folder, f"PARAMETERS-{match}.TXT")}
                result = support.run_qgis_process(self.environment, "catfield:estimate", {
                    "SAMPLES_RASTER": self.template, "SAMPLE_FRACTION": 0.05, "CLASSES": support.CLASSES_CSV,
                    "SEARCH_RADIUS": SEARCH_RADIUS, "SEED": SEED, "REALIZATIONS": REALIZATIONS,
                    "MATCH_PROPORTIONS": str(match).lower(), **out})
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                expected = os.path.join(folder, f"package-{match}")
                catfield.estimate(grid, search_radius=SEARCH_RADIUS, seed=SEED, realizations=REALIZATIONS,
                                  match_proportions=match).write(expected)
                with open(out["PARAMETERS"], "rb") as written, \
                        open(os.path.join(expected, "PARAMETERS.TXT"), "rb") as package:
                    self.assertEqual(written.read(), package.read())
        with open(out["PARAMETERS"], "rb") as matched, open(os.path.join(folder, "PARAMETERS-False.TXT"), "rb") as not_matched:
            self.assertNotEqual(matched.read(), not_matched.read())

    def test_check_reads_a_relative_folder_from_the_working_folder(self):
        folder = self.folder("check")
        result = support.run_qgis_process(self.environment, "catfield:simulate", {
            "SAMPLES_RASTER": self.template, "SAMPLE_FRACTION": 0.05, "SEARCH_RADIUS": SEARCH_RADIUS,
            "REALIZATIONS": 3, "MOST_PROBABLE": os.path.join(folder, "most_probable.tif"),
            "PROBABILITIES": os.path.join(folder, "probabilities.tif"), "RUN_FOLDER": os.path.join(folder, "run")})
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        arguments = [support.QGIS_PROCESS, "run", "catfield:check", "--", "FOLDER=run", "OUTPUT_HTML=check.html",
                     "JSON=check.json"]
        checked = subprocess.run(arguments, cwd=folder, env=self.environment, capture_output=True, text=True,
                                 timeout=240)
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)
        with open(os.path.join(folder, "check.json"), encoding="utf-8") as file:
            values = json.load(file)
        self.assertEqual((values["realizationFiles"], values["categories"]), (3, 4))
        with open(os.path.join(folder, "check.html"), encoding="utf-8") as file:
            self.assertIn("Proportions", file.read())

    def test_the_report_is_the_tools_report_of_the_run(self):
        folder = self.folder("report")
        result = support.run_qgis_process(self.environment, "catfield:simulate", {
            "SAMPLES_RASTER": self.template, "SAMPLE_FRACTION": 0.05, "CLASSES": support.CLASSES_CSV,
            "SEARCH_RADIUS": SEARCH_RADIUS, "SEED": SEED, "REALIZATIONS": 3,
            "MOST_PROBABLE": os.path.join(folder, "most_probable.tif"),
            "PROBABILITIES": os.path.join(folder, "probabilities.tif"), "REPORT": os.path.join(folder, "soil.html"),
            "RUN_FOLDER": os.path.join(folder, "run")})
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        made = subprocess.run([support.TOOLS, "report", "."], cwd=os.path.join(folder, "run"), capture_output=True,
                              text=True)
        self.assertEqual(made.returncode, 0, made.stderr)
        with open(os.path.join(folder, "run", "report.html"), "rb") as by_tools, \
                open(os.path.join(folder, "soil.html"), "rb") as by_plugin:
            page = by_tools.read()
            self.assertIn(b'src="report/', page)
            self.assertEqual(by_plugin.read(), page.replace(b'src="report/', b'src="soil/'))
        images = sorted(os.listdir(os.path.join(folder, "run", "report")))
        self.assertEqual(sorted(os.listdir(os.path.join(folder, "soil"))), images)
        for name in images:
            with open(os.path.join(folder, "run", "report", name), "rb") as by_tools, \
                    open(os.path.join(folder, "soil", name), "rb") as by_plugin:
                self.assertEqual(by_plugin.read(), by_tools.read(), name)

    def test_a_template_without_nodata_is_named_in_a_warning(self):
        folder = self.folder("no-nodata")
        whole = os.path.join(folder, "whole.tif")
        gdal.Translate(whole, self.template, noData="none")
        # The grid's top-left quarter as the study area.
        (left, width, _, top, _, height), _, (columns, rows) = support.grid(self.template)
        right, bottom = left + width * columns / 2, top + height * rows / 2
        polygon = os.path.join(folder, "area.geojson")
        with open(polygon, "w", encoding="utf-8") as file:
            json.dump({"type": "FeatureCollection", "crs": {"type": "name", "properties": {"name": "EPSG:32633"}},
                       "features": [{"type": "Feature", "properties": {}, "geometry": {"type": "Polygon", "coordinates": [[
                           [left, top], [right, top], [right, bottom], [left, bottom], [left, top]]]}}]}, file)
        outside = support.bands(self.template)[0][0] == 0
        cases = [("no study area", {}, True, None), ("polygons", {"STUDY_AREA": polygon}, False, None),
                 ("a raster's valid cells", {"STUDY_AREA": self.template}, False, outside)]
        for name, extra, warned, expected_outside in cases:
            with self.subTest(name):
                out = {"MOST_PROBABLE": os.path.join(folder, f"{name}.tif"),
                       "PROBABILITIES": os.path.join(folder, f"{name}-probabilities.tif")}
                result = support.run_qgis_process(self.environment, "catfield:simulate", {
                    "SAMPLES": self.points, "FIELD": "class", "TEMPLATE": whole, "REALIZATIONS": 2, **extra, **out})
                output = result.stdout + result.stderr
                self.assertEqual(result.returncode, 0, output)
                self.assertEqual("has no NODATA value" in output, warned, output)
                [(cells, _, _, _)] = support.bands(out["MOST_PROBABLE"])
                self.assertEqual(bool((cells == 0).any()), not warned)
                if expected_outside is not None:
                    numpy.testing.assert_array_equal(cells == 0, expected_outside)

    def test_a_run_leaves_no_folder_and_sweeps_those_of_dead_processes(self):
        temporary = self.folder("tmpdir")
        dead = subprocess.Popen(["true"])
        dead.wait()
        left = os.path.join(temporary, f"catfield-qgis-{dead.pid}-left")
        os.makedirs(os.path.join(left, "inside"))
        # And one of the package's own, which a killed run leaves as the plugin's.
        os.makedirs(os.path.join(temporary, f"catfield-{dead.pid}-export-left", "inside"))
        environment = dict(self.environment, TMPDIR=temporary)
        folder = self.folder("sweep")
        unfinished = os.path.join(folder, f".catfield-unfinished-{dead.pid}-most_probable.tif")
        with open(unfinished, "w", encoding="utf-8") as file:
            file.write("a killed run's output\n")
        arguments = [support.QGIS_PROCESS, "run", "catfield:simulate", "--", f"SAMPLES={self.points}", "FIELD=class",
                     f"TEMPLATE={self.template}", "REALIZATIONS=2", f"MOST_PROBABLE={folder}/most_probable.tif",
                     f"PROBABILITIES={folder}/probabilities.tif"]
        result = subprocess.run(arguments, env=environment, capture_output=True, text=True, timeout=240)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual([name for name in os.listdir(temporary) if name.startswith("catfield")], [])
        self.assertEqual(sorted(os.listdir(folder)), ["most_probable.qml", "most_probable.tif",
                                                      "most_probable.tif.aux.xml", "probabilities.qml",
                                                      "probabilities.tif", "probabilities.tif.aux.xml"])

    def test_install_refuses_a_build_without_the_package(self):
        build = self.folder("catfield-alone")
        with open(os.path.join(build, "catfield"), "w") as file:
            file.write("#!/bin/sh\n")
        os.chmod(os.path.join(build, "catfield"), 0o755)
        profile = os.path.join(self.root, "refused-profile")
        environment = {name: value for name, value in self.environment.items() if name != "PYTHONPATH"}
        installed = subprocess.run([os.path.join(support.SOURCE_DIR, "qgis", "install-plugin.sh"), "--build-dir", build,
                                    "--profile", profile], env=environment, capture_output=True, text=True)
        self.assertEqual(installed.returncode, 1, installed.stdout)
        self.assertIn("catfield_python_files", installed.stderr)
        self.assertFalse(os.path.exists(profile))


if __name__ == "__main__":
    unittest.main()
