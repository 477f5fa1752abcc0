# SPDX-License-Identifier: MIT
"""The catfield provider inside a QGIS application: the dialogs open whatever the project holds, a canceled run leaves
nothing, and the style draws the palette."""

import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import qgis_test_support as support  # noqa: E402

ROOT, ENVIRONMENT = support.make_sandbox()
os.environ.update(ENVIRONMENT)

from osgeo import gdal  # noqa: E402
from qgis.core import (QgsApplication, QgsMapRendererParallelJob, QgsMapSettings, QgsPalettedRasterRenderer,  # noqa: E402
                       QgsProcessingContext, QgsProcessingException, QgsProcessingFeedback, QgsRasterLayer,
                       QgsSingleBandPseudoColorRenderer)
from qgis.PyQt.QtCore import QCoreApplication, QSize  # noqa: E402
from qgis.PyQt.QtGui import QColor, QImage  # noqa: E402

# QgsSettings reads the profile's QGIS/QGIS3.ini only under QGIS's own names.
QCoreApplication.setOrganizationName("QGIS")
QCoreApplication.setApplicationName("QGIS3")
APPLICATION = QgsApplication([], False)
APPLICATION.initQgis()
sys.path.insert(0, os.path.join(ENVIRONMENT["QGIS_CUSTOM_CONFIG_PATH"], "profiles", "default", "python", "plugins"))
from catfield_processing import package  # noqa: E402
from catfield_processing.provider import CatfieldProvider  # noqa: E402

PROVIDER = CatfieldProvider()
QgsApplication.processingRegistry().addProvider(PROVIDER)
PIXELS_PER_CELL = 4


def simulate(parameters, feedback):
    algorithm = QgsApplication.processingRegistry().createAlgorithmById("catfield:simulate")
    context = QgsProcessingContext()
    results, ok = algorithm.run(parameters, context, feedback, {}, False)
    return results, ok


class CancelAfterFirstRealization(QgsProcessingFeedback):
    """Asks for a stop as soon as the progress has moved past the simulation's start (its first realization)."""

    def __init__(self):
        super().__init__()
        self.progressChanged.connect(self.on_progress)
        self.start_seen = False

    def on_progress(self, progress):
        if progress >= 5.0 and not self.start_seen:
            self.start_seen = True
        elif self.start_seen and progress > 5.0:
            self.cancel()


class PyqgisTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.template, cls.points = support.make_inputs(ROOT)

    def test_the_dialogs_open_whatever_layers_the_project_holds(self):
        # A field parameter whose parent took a raster brought the desktop down (signal 11) as the dialog opened
        # or a raster was picked: each project is opened in a child process, whose status tells a crash.
        plugins = os.path.join(ENVIRONMENT["QGIS_CUSTOM_CONFIG_PATH"], "profiles", "default", "python", "plugins")
        cases = [("a raster alone", [self.template]), ("points alone", [self.points]),
                 ("a raster and points", [self.template, self.points])]
        for name, layers in cases:
            with self.subTest(name):
                opened = subprocess.run([sys.executable, os.path.join(os.path.dirname(__file__), "open_dialogs.py"),
                                         plugins, *layers], env=ENVIRONMENT, capture_output=True, text=True,
                                        timeout=240)
                self.assertEqual(opened.returncode, 0, opened.stdout + opened.stderr)
                self.assertEqual(opened.stdout.split(), ["catfield:simulate", "True", "catfield:estimate", "True",
                                                         "catfield:simulate", "True"])

    def test_cancel_stops_the_run_and_writes_nothing(self):
        folder = os.path.join(ROOT, "cancel")
        scratch = os.path.join(folder, "scratch")
        os.makedirs(scratch)
        # A grid large enough that the run is far from done when the first realization is.
        large = os.path.join(folder, "large.tif")
        gdal.Translate(large, self.template, width=600, height=500, resampleAlg="nearest")
        outputs = {"MOST_PROBABLE": os.path.join(folder, "most_probable.tif"),
                   "PROBABILITIES": os.path.join(folder, "probabilities.tif"),
                   "REALIZATIONS_OUTPUT": os.path.join(folder, "realizations.tif")}
        feedback = CancelAfterFirstRealization()
        tempfile.tempdir = scratch
        try:
            with self.assertRaises(QgsProcessingException) as raised:
                simulate({"SAMPLES_RASTER": large, "SAMPLE_FRACTION": 0.01, "REALIZATIONS": 200, "THREADS": 1, **outputs},
                         feedback)
        finally:
            tempfile.tempdir = None
        self.assertTrue(feedback.isCanceled())
        # Stopped at the realization after the cancel, far from the 200th.
        self.assertLess(feedback.progress(), 10)
        self.assertIn("canceled", str(raised.exception))
        self.assertEqual(os.listdir(scratch), [])
        self.assertEqual(sorted(os.listdir(folder)), ["large.tif", "scratch"])

    def test_the_dialog_speaks_of_html_output_only_after_a_report(self):
        # The desktop's dialog asks its own copy of the algorithm, after the run, whether it made HTML.
        folder = os.path.join(ROOT, "html")
        outputs = {"MOST_PROBABLE": os.path.join(folder, "most_probable.tif"),
                   "PROBABILITIES": os.path.join(folder, "probabilities.tif")}
        for report, expected in ((None, False), (os.path.join(folder, "report.html"), True), (None, False)):
            with self.subTest(report=report):
                results, ok = simulate({"SAMPLES_RASTER": self.template, "SAMPLE_FRACTION": 0.05, "REALIZATIONS": 2,
                                        **outputs, **({"REPORT": report} if report else {})}, QgsProcessingFeedback())
                self.assertTrue(ok)
                self.assertEqual("REPORT" in results, expected)
                dialogs_copy = QgsApplication.processingRegistry().createAlgorithmById("catfield:simulate")
                self.assertEqual(dialogs_copy.hasHtmlOutputs(), expected)

    def test_the_packages_messages_name_the_parameters(self):
        # Messages as the package words them, and as the algorithm's log must.
        cases = [
            ("category 2 fits a mean length of 0.05 cells, less than one cell; set it with mean_lengths={2: VALUE}",
             "category 2 fits a mean length of 0.05 cells, less than one cell; set it with MEAN_LENGTHS (2=VALUE)"),
            ("catfield: error checking the inputs: search_radius = 1 is outside the range 2 to 46341\n",
             "error checking the inputs: SEARCH_RADIUS = 1 is outside the range 2 to 46341"),
            ("catfield: error checking the inputs: seed = -5 is outside the range 0 to 18446744073709551615\n",
             "error checking the inputs: SEED = -5 is outside the range 0 to 18446744073709551615"),
            ('74 transition probabilities are 0; model="auto" blends the model in',
             "74 transition probabilities are 0; MODEL auto blends the model in"),
            ("catfield: error reading /tmp/catfield-qgis-12-ab/points.gpkg: the code 90 is not listed in classes=FILE",
             "error reading SAMPLES: the code 90 is not listed in CLASSES"),
        ]
        aliases = {"/tmp/catfield-qgis-12-ab/points.gpkg": "SAMPLES", "/tmp/catfield-qgis-12-ab/": ""}
        for text, expected in cases:
            with self.subTest(text):
                self.assertEqual(package.in_qgis_words(text, aliases), expected)

    def test_most_probable_draws_in_its_palette(self):
        folder = os.path.join(ROOT, "render")
        os.makedirs(folder)
        most_probable = os.path.join(folder, "most_probable.tif")
        results, ok = simulate({"SAMPLES_RASTER": self.template, "CLASSES": support.CLASSES_CSV, "SAMPLE_FRACTION": 0.1,
                                "REALIZATIONS": 4, "SEARCH_RADIUS": 8, "MOST_PROBABLE": most_probable,
                                "PROBABILITIES": os.path.join(folder, "probabilities.tif")}, QgsProcessingFeedback())
        self.assertTrue(ok)

        probabilities = QgsRasterLayer(os.path.join(folder, "probabilities.tif"), "probabilities", "gdal")
        self.assertIsInstance(probabilities.renderer(), QgsSingleBandPseudoColorRenderer)
        self.assertEqual((probabilities.renderer().classificationMin(), probabilities.renderer().classificationMax()),
                         (0.0, 1.0))
        layer = QgsRasterLayer(most_probable, "most probable", "gdal")
        self.assertIsInstance(layer.renderer(), QgsPalettedRasterRenderer)
        [(cells, _, _, categories)] = support.bands(most_probable)
        labels = {int(c.value): c.label for c in layer.renderer().classes()}
        self.assertEqual(labels, {value: name for value, name in enumerate(categories) if name})
        self.assertEqual({code: labels[code] for code in support.class_names()}, support.class_names())

        dataset = gdal.Open(most_probable)
        table = dataset.GetRasterBand(1).GetColorTable()
        settings = QgsMapSettings()
        settings.setLayers([layer])
        settings.setDestinationCrs(layer.crs())
        settings.setExtent(layer.extent())
        settings.setOutputSize(QSize(cells.shape[1] * PIXELS_PER_CELL, cells.shape[0] * PIXELS_PER_CELL))
        settings.setBackgroundColor(QColor(255, 255, 255))
        job = QgsMapRendererParallelJob(settings)
        job.start()
        job.waitForFinished()
        picture = os.path.join(folder, "most_probable.png")
        self.assertTrue(job.renderedImage().save(picture))
        image = QImage(picture)

        # One cell of every class present, and one outside the study area, which shows the background.
        cases = [(value, tuple(numpy_index[0] for numpy_index in (cells == value).nonzero()))
                 for value in sorted(set(cells.flatten().tolist()))]
        self.assertGreater(len(cases), 2)
        for value, (row, column) in cases:
            with self.subTest(value=value, row=row, column=column):
                pixel = image.pixelColor(column * PIXELS_PER_CELL + PIXELS_PER_CELL // 2,
                                         row * PIXELS_PER_CELL + PIXELS_PER_CELL // 2)
                expected = (255, 255, 255) if value == 0 else table.GetColorEntry(int(value))[:3]
                self.assertEqual((pixel.red(), pixel.green(), pixel.blue()), tuple(expected))


def tearDownModule():
    support.remove(ROOT)


if __name__ == "__main__":
    unittest.main()
