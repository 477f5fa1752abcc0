# SPDX-License-Identifier: MIT
"""catfield:estimate: the transition probabilities and mean lengths of the samples, as tables and as PARAMETERS.TXT."""

import os
import shutil

from qgis.core import (QgsFeature, QgsFeatureSink, QgsField, QgsFields, QgsProcessingAlgorithm,
                       QgsProcessingException, QgsProcessingParameterEnum, QgsProcessingParameterFeatureSink,
                       QgsProcessingParameterFileDestination, QgsProcessingParameterNumber,
                       QgsProcessingParameterString, QgsWkbTypes)
from qgis.PyQt.QtCore import QVariant

from . import help, outputs, package, samples, scratch
from .simulate_algorithm import RUN_HELP, add_match_proportions, add_run_parameters, estimate_options, try_package


def _length_source(entry):
    """How the package's estimate found a class's mean length, in words for the table."""
    if entry["origin"] == "fitted" and "fitLags" in entry:
        return (f"fitted over lags 1..{entry['fitLags']} from {entry['pairs']} pairs, {entry['sameClassPairs']} "
                "of them within the class")
    if entry["origin"] != "fallback":
        return "given in MEAN_LENGTHS" if entry["origin"] == "given" else entry["origin"]
    return "fallback: the samples give too few pairs to fit it (see the log); set it in MEAN_LENGTHS"


def mean_lengths(estimate):
    """{category: (length, how it was found)} of the package's estimate; none where the model is not used."""
    return {entry["category"]: (entry["length"], _length_source(entry)) for entry in estimate["meanLengths"]}


def _pairs(text, name):
    """CATEGORY=VALUE ... as {category: value}."""
    values = {}
    for item in text.replace(",", " ").split():
        category, _, value = item.partition("=")
        try:
            values[int(category)] = float(value)
        except ValueError:
            raise QgsProcessingException(f"{name} takes CATEGORY=VALUE items such as 1=12.5 2=4, not {item}") from None
    return values


def _fields(*columns):
    fields = QgsFields()
    for name, kind in columns:
        fields.append(QgsField(name, kind))
    return fields


class EstimateAlgorithm(QgsProcessingAlgorithm):
    def name(self):
        return "estimate"

    def displayName(self):
        return "Estimate transition probabilities"

    def shortHelpString(self):
        return (
            "<p>Estimates from the samples how the classes follow each other with distance: the probability, "
            "for each lag (a distance in cells, up to MAX_LAG), that a cell of one class has a cell of another "
            "class that far away, and the mean length of each class's patches. catfield:simulate makes the same "
            "estimate before it runs.</p>" + samples.HELP + RUN_HELP +
            "<h3>The model</h3><p>MODEL <i>auto</i> blends the data's tables with a continuous-lag Markov chain "
            "model, the data weighing as much as the model at MIN_PAIRS pairs; <i>empirical</i> takes the data "
            "alone; <i>markov</i> the model alone. MEAN_LENGTHS and PROPORTIONS set a class's mean length (cells) "
            "or share, as CATEGORY=VALUE items separated by spaces (1=12 3=4.5); DECLUSTER weighs clustered "
            "samples by blocks of that many cells.</p>"
            "<h3>Outputs</h3><ul>"
            "<li><b>Transition probabilities</b> (TRANSITIONS): a row per lag, class and following class.</li>"
            "<li><b>Mean lengths</b> (MEAN_LENGTHS_OUTPUT): a row per class with its mean length in cells and how "
            "it was found (empty where the empirical model has none).</li>"
            "<li><b>PARAMETERS.TXT</b> (PARAMETERS): the run's parameters, for catfield itself.</li></ul>"
                + help.parameters_help(self))

    def createInstance(self):
        return EstimateAlgorithm()

    def initAlgorithm(self, config=None):
        catfield = try_package()
        samples.add_sample_parameters(self)
        add_run_parameters(self, catfield)
        add_match_proportions(self, catfield)
        self.addParameter(QgsProcessingParameterNumber(
            "MAX_LAG", "Largest lag (default: the largest lag of the search radius)", optional=True, minValue=1))
        # The package's names of its models, in its order; the form lists none where the package does not import.
        models = list(getattr(catfield, "MODELS", ()))
        self.addParameter(QgsProcessingParameterEnum("MODEL", "Model", options=models,
                                                     defaultValue=models.index("auto") if "auto" in models else 0))
        self.addParameter(QgsProcessingParameterNumber(
            "MIN_PAIRS", "Pairs at which data and model weigh the same (auto)", defaultValue=30, minValue=1))
        self.addParameter(QgsProcessingParameterString(
            "MEAN_LENGTHS", "Mean lengths in cells, as CATEGORY=LENGTH ...", optional=True))
        self.addParameter(QgsProcessingParameterString(
            "PROPORTIONS", "Proportions, as CATEGORY=SHARE ...", optional=True))
        self.addParameter(QgsProcessingParameterNumber(
            "DECLUSTER", "Decluster the proportions in blocks of this many cells a side", optional=True, minValue=1))
        self.addParameter(QgsProcessingParameterFeatureSink("TRANSITIONS", "Transition probabilities"))
        self.addParameter(QgsProcessingParameterFeatureSink("MEAN_LENGTHS_OUTPUT", "Mean lengths"))
        self.addParameter(QgsProcessingParameterFileDestination(
            "PARAMETERS", "PARAMETERS.TXT", fileFilter="Text files (*.txt *.TXT)"))

    def processAlgorithm(self, parameters, context, feedback):
        try:
            return self._estimate(parameters, context, feedback)
        except package.Canceled:
            raise QgsProcessingException("The estimate was canceled; no output was written.") from None

    def _options(self, parameters, context):
        options = estimate_options(self, parameters, context)
        options.update(model=package.load().MODELS[self.parameterAsEnum(parameters, "MODEL", context)],
                       min_pairs=self.parameterAsInt(parameters, "MIN_PAIRS", context),
                       mean_lengths=_pairs(self.parameterAsString(parameters, "MEAN_LENGTHS", context), "MEAN_LENGTHS"),
                       proportions=_pairs(self.parameterAsString(parameters, "PROPORTIONS", context), "PROPORTIONS"))
        for name in ("MAX_LAG", "DECLUSTER"):
            if parameters.get(name) is not None:
                options[name.lower()] = self.parameterAsInt(parameters, name, context)
        return options

    def _estimate(self, parameters, context, feedback):
        catfield = package.load()
        destination = self.parameterAsFileOutput(parameters, "PARAMETERS", context)
        outputs.check_destinations({"PARAMETERS": destination})
        with scratch.ScratchFolder() as folder, outputs.Publication() as publication:
            grid, aliases = samples.read_samples(self, parameters, context, feedback, folder)
            with package.speaking_qgis(feedback, aliases):
                inputs = catfield.estimate(grid, **self._options(parameters, context))
                inputs.write(os.path.join(folder, "run"))
            shutil.copyfile(os.path.join(folder, "run", "PARAMETERS.TXT"), publication.temporary(destination))
            names = inputs.georef.category_names(inputs.category_count)
            lengths = mean_lengths(inputs.estimate)

            transitions, transitions_id = self.parameterAsSink(
                parameters, "TRANSITIONS", context,
                _fields(("lag", QVariant.Int), ("from", QVariant.Int), ("from_name", QVariant.String),
                        ("to", QVariant.Int), ("to_name", QVariant.String), ("probability", QVariant.Double)),
                QgsWkbTypes.NoGeometry)
            for lag in sorted(inputs.transitions):
                matrix = inputs.transitions[lag]
                for row in range(inputs.category_count):
                    for column in range(inputs.category_count):
                        feature = QgsFeature()
                        feature.setAttributes([lag, row + 1, names[row], column + 1, names[column],
                                               float(matrix[row][column])])
                        transitions.addFeature(feature, QgsFeatureSink.FastInsert)
            lengths_sink, lengths_id = self.parameterAsSink(
                parameters, "MEAN_LENGTHS_OUTPUT", context,
                _fields(("category", QVariant.Int), ("name", QVariant.String), ("mean_length", QVariant.Double),
                        ("source", QVariant.String)),
                QgsWkbTypes.NoGeometry)
            for category in range(1, inputs.category_count + 1):
                length, source = lengths.get(category, (None, "the empirical model has no mean lengths"))
                feature = QgsFeature()
                feature.setAttributes([category, names[category - 1], length, source])
                lengths_sink.addFeature(feature, QgsFeatureSink.FastInsert)
            publication.commit()
        return {"TRANSITIONS": transitions_id, "MEAN_LENGTHS_OUTPUT": lengths_id, "PARAMETERS": destination}
