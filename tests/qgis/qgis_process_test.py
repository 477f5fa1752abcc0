"""The catfield provider through qgis_process: its algorithms, simulate against the command-line chain, errors."""

import os
import subprocess
import sys
import unittest

import numpy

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
            ("raster", {"SAMPLES": self.template, "SAMPLE_FRACTION": 0.05},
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
        # What catfield-tools itself says of the same input is what the user must read.
        direct = subprocess.run([support.TOOLS, "import", self.template, self.folder("errors/direct"),
                                 "--classes", three_classes], capture_output=True, text=True)
        self.assertEqual(direct.returncode, 1)
        cases = [
            ("a code the classes do not list", {"SAMPLES": self.template, "CLASSES": three_classes},
             direct.stderr.strip().splitlines()[0]),
            ("points without a template", {"SAMPLES": self.points, "FIELD": "class"}, "TEMPLATE"),
            ("points without a field", {"SAMPLES": self.points, "TEMPLATE": self.template}, "FIELD"),
            ("a seed catfield refuses", {"SAMPLES": self.template, "SEED": -5}, "seed"),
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
                self.assertFalse(os.path.exists(destination))


if __name__ == "__main__":
    unittest.main()
