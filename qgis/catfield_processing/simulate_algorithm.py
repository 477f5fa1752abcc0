# SPDX-License-Identifier: MIT
"""catfield:simulate: samples and a template in, the most probable class, the probabilities and the realizations out."""

import os
import shutil

from qgis.core import (QgsProcessingAlgorithm, QgsProcessingException, QgsProcessingParameterBoolean,
                       QgsProcessingParameterFileDestination, QgsProcessingParameterFolderDestination,
                       QgsProcessingParameterNumber, QgsProcessingParameterRasterDestination)

from . import help, outputs, package, samples, scratch, styles

# Shares of the progress bar: reading and estimating are quick, the realizations take most of it, the export the rest.
_SIMULATION_STARTS, _SIMULATION_ENDS = 5.0, 85.0

RUN_HELP = (
    "<h3>The run</h3>"
    "<p>A <b>realization</b> is one map of classes drawn at random so that it honours every observation and "
    "reproduces how the classes follow each other with distance in the samples (the transition probabilities by "
    "lag). The realizations differ where the samples leave the class uncertain; the probability of a class in a "
    "cell is the share of the realizations that give it that class. More realizations (REALIZATIONS) give "
    "steadier probabilities, in proportion to the run's time.</p>"
    "<p>The <b>search radius</b> (SEARCH_RADIUS, in cells) is how far a cell looks for observed and "
    "already simulated cells that condition its class. Choose it about the size of the classes' patches (their "
    "mean lengths, which catfield:estimate gives) and at most the spacing at which the samples still tell "
    "something about each other; a larger radius reproduces larger patterns but takes longer. The run draws the "
    "same maps for the same SEED, whatever THREADS.</p>")


def _limits(catfield, **names):
    """The form's bounds that the package gives: {keyword: the package's attribute}; none where it does not import."""
    return {keyword: getattr(catfield, name) for keyword, name in names.items() if hasattr(catfield, name)}


def add_run_parameters(algorithm, catfield=None):
    # The ranges the run accepts, from the package's own definitions.
    algorithm.addParameter(QgsProcessingParameterNumber(
        "SEARCH_RADIUS", "Search radius (cells)", defaultValue=12,
        **_limits(catfield, minValue="MIN_SEARCH_RADIUS", maxValue="MAX_SEARCH_RADIUS")))
    algorithm.addParameter(QgsProcessingParameterNumber(
        "REALIZATIONS", "Number of realizations", defaultValue=100, minValue=1,
        **_limits(catfield, maxValue="MAX_REALIZATIONS")))
    algorithm.addParameter(QgsProcessingParameterNumber("SEED", "Seed", defaultValue=1, minValue=0,
                                                        maxValue=2**31 - 1))


def add_match_proportions(algorithm, catfield):
    # Only where the package's estimate takes it.
    if catfield is not None and "match_proportions" in catfield.estimate.__code__.co_varnames:
        algorithm.addParameter(QgsProcessingParameterBoolean(
            "MATCH_PROPORTIONS", "Match the proportions (adjust the transitions so that the realizations "
            "reproduce the samples' class proportions)", defaultValue=False))


def try_package():
    """The package for the form's limits, or None where it does not import (the run says why)."""
    try:
        return package.load()
    except QgsProcessingException:
        return None


def estimate_options(algorithm, parameters, context):
    """The package's estimate arguments that simulate and estimate share."""
    options = {"search_radius": algorithm.parameterAsInt(parameters, "SEARCH_RADIUS", context),
               "realizations": algorithm.parameterAsInt(parameters, "REALIZATIONS", context),
               "seed": algorithm.parameterAsInt(parameters, "SEED", context)}
    if algorithm.parameterDefinition("MATCH_PROPORTIONS") is not None:
        options["match_proportions"] = algorithm.parameterAsBoolean(parameters, "MATCH_PROPORTIONS", context)
    return options


class SimulateAlgorithm(QgsProcessingAlgorithm):
    # Whether the last run wrote a report. The desktop's dialog says "HTML output has been generated" after a run
    # whenever the algorithm has an HTML output, asking this Python method; the run itself was made on a copy of
    # the algorithm, so what it wrote is kept on the class.
    _last_run_wrote_report = False

    def hasHtmlOutputs(self):
        return SimulateAlgorithm._last_run_wrote_report

    def name(self):
        return "simulate"

    def displayName(self):
        return "Simulate a categorical field"

    def shortHelpString(self):
        return (
            "<p>Maps classes (soil, land cover, facies) over a raster grid from observations of them: the "
            "transition probabilities are estimated from the samples (data blended with a continuous-lag Markov "
            "chain model, as catfield:estimate gives them), realizations are drawn on the grid, and the most "
            "probable class and the probability of each class come back as rasters on the template's grid and "
            "coordinate system.</p>" + samples.HELP + RUN_HELP +
            "<h3>Outputs</h3><ul>"
            "<li><b>Most probable class</b> (MOST_PROBABLE): in each cell the class code most of the realizations "
            "give, paletted and named in the legend; NODATA outside the study area.</li>"
            "<li><b>Class probabilities</b> (PROBABILITIES): a band per class, named after it, holding the share "
            "of the realizations that give the cell that class (the bands sum to 1); NODATA outside.</li>"
            "<li><b>Realization rasters</b> (REALIZATIONS_OUTPUT, on request): a band per realization, in class "
            "codes.</li>"
            "<li><b>Report</b> (REPORT, on request): an HTML page of maps and of how well the realizations "
            "reproduce the model, its images in a folder beside it named after it.</li>"
            "<li><b>Run folder</b> (RUN_FOLDER, on request): the run's files, for catfield:check.</li></ul>"
            "<p>Every destination is checked before the run; a run that fails or is canceled leaves none of its "
            "outputs.</p>"
                + help.parameters_help(self))

    def createInstance(self):
        return SimulateAlgorithm()

    def initAlgorithm(self, config=None):
        catfield = try_package()
        samples.add_sample_parameters(self)
        add_run_parameters(self, catfield)
        add_match_proportions(self, catfield)
        self.addParameter(QgsProcessingParameterNumber(
            "THREADS", "Threads (0: every processor)", defaultValue=0, minValue=0))
        self.addParameter(QgsProcessingParameterRasterDestination("MOST_PROBABLE", "Most probable class"))
        self.addParameter(QgsProcessingParameterRasterDestination("PROBABILITIES", "Class probabilities"))
        self.addParameter(QgsProcessingParameterRasterDestination(
            "REALIZATIONS_OUTPUT", "Realization rasters (a band per realization)", optional=True,
            createByDefault=False))
        self.addParameter(QgsProcessingParameterFileDestination(
            "REPORT", "Report", fileFilter="HTML files (*.html)", optional=True, createByDefault=False))
        self.addParameter(QgsProcessingParameterFolderDestination(
            "RUN_FOLDER", "Run folder (for catfield:check)", optional=True, createByDefault=False))

    def processAlgorithm(self, parameters, context, feedback):
        SimulateAlgorithm._last_run_wrote_report = False
        try:
            results = self._simulate(parameters, context, feedback)
            SimulateAlgorithm._last_run_wrote_report = "REPORT" in results
            return results
        except package.Canceled:
            raise QgsProcessingException("The run was canceled; no output was written.") from None

    def _simulate(self, parameters, context, feedback):
        catfield = package.load()
        destinations = {name: self.parameterAsOutputLayer(parameters, name, context)
                        for name in ("MOST_PROBABLE", "PROBABILITIES", "REALIZATIONS_OUTPUT")}
        destinations = {name: path for name, path in destinations.items()
                        if name != "REALIZATIONS_OUTPUT" or parameters.get(name)}
        if parameters.get("REPORT"):
            destinations["REPORT"] = self.parameterAsFileOutput(parameters, "REPORT", context)
            if os.path.splitext(destinations["REPORT"])[1].lower() not in (".html", ".htm"):
                raise QgsProcessingException(f"REPORT must be an HTML file (.html), not {destinations['REPORT']}")
        if parameters.get("RUN_FOLDER"):
            destinations["RUN_FOLDER"] = self.parameterAsString(parameters, "RUN_FOLDER", context)
        outputs.check_destinations({name: path for name, path in destinations.items() if name != "RUN_FOLDER"},
                                   rasters_only=("MOST_PROBABLE", "PROBABILITIES", "REALIZATIONS_OUTPUT"))
        threads = self.parameterAsInt(parameters, "THREADS", context) or None

        with scratch.ScratchFolder() as folder, outputs.Publication() as publication:
            grid, aliases = samples.read_samples(self, parameters, context, feedback, folder)
            feedback.setProgress(2)
            with package.speaking_qgis(feedback, aliases):
                inputs = catfield.estimate(grid, **estimate_options(self, parameters, context))
            feedback.setProgress(_SIMULATION_STARTS)
            # The summary maps need no realization: they are kept only for the outputs made of them.
            keep = any(name in destinations for name in ("REALIZATIONS_OUTPUT", "REPORT", "RUN_FOLDER"))
            with package.speaking_qgis(feedback, aliases):
                result = catfield.simulate(inputs, threads=threads, keep_realizations=keep,
                                           progress=package.progress_callback(feedback, _SIMULATION_STARTS,
                                                                              _SIMULATION_ENDS))
            if result.valid_count == 0:
                feedback.pushWarning("no realization is valid: the probabilities and the most probable class carry "
                                     "no information; raise SEARCH_RADIUS or use more samples")
            results = {}
            with package.speaking_qgis(feedback, aliases):
                most_probable = publication.temporary(destinations["MOST_PROBABLE"])
                result.to_geotiff(most_probable, overwrite=True)
                styles.write_default_style(most_probable, most_probable, palette_path=most_probable)
                results["MOST_PROBABLE"] = destinations["MOST_PROBABLE"]
                feedback.setProgress(88)
                probabilities = publication.temporary(destinations["PROBABILITIES"])
                result.to_geotiff(probabilities, layer="probabilities", overwrite=True)
                styles.write_default_style(probabilities, probabilities)
                results["PROBABILITIES"] = destinations["PROBABILITIES"]
                feedback.setProgress(92)
                if "REALIZATIONS_OUTPUT" in destinations:
                    realizations = publication.temporary(destinations["REALIZATIONS_OUTPUT"])
                    result.to_geotiff(realizations, layer="realizations", overwrite=True)
                    styles.write_default_style(realizations, realizations, palette_path=most_probable)
                    results["REALIZATIONS_OUTPUT"] = destinations["REALIZATIONS_OUTPUT"]
                if "REPORT" in destinations:
                    self._report(catfield, inputs, result, destinations["REPORT"], folder, publication)
                    results["REPORT"] = destinations["REPORT"]
                if "RUN_FOLDER" in destinations:
                    run = publication.temporary(destinations["RUN_FOLDER"])
                    inputs.write(run)
                    result.write(run)
                    results["RUN_FOLDER"] = destinations["RUN_FOLDER"]
            if feedback.isCanceled():
                raise package.Canceled()
            publication.commit()
        for name in ("MOST_PROBABLE", "PROBABILITIES", "REALIZATIONS_OUTPUT"):
            if name in results:
                styles.style_on_load(context, results[name])
        feedback.setProgress(100)
        return results

    @staticmethod
    def _report(catfield, inputs, result, destination, scratch, publication):
        """The package's report as DESTINATION, its images in the folder beside it named after it (the page names
        them so), both published with the run's other outputs."""
        name = os.path.basename(destination)
        staged = os.path.join(scratch, "report", name)
        catfield.report(inputs, result, staged)
        images = os.path.splitext(name)[0]
        shutil.move(staged, publication.temporary(destination))
        shutil.move(os.path.join(scratch, "report", images),
                    publication.temporary(os.path.join(os.path.dirname(os.path.abspath(destination)), images)))
